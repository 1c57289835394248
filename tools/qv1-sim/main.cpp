// qv1-sim: a substitute Quorvane One service on the loopback address. See --help and
// README.md beside this file.

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <random>
#include <sstream>
#include <thread>
#include <vector>

#include "options.h"
#include "server.h"

namespace fs = std::filesystem;
using namespace qv1sim;

namespace {

constexpr int kUsageError = 2;
constexpr int kRunError = 1;

std::string random_token() {
  static const char alphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device device;
  std::uniform_int_distribution<int> pick(0, sizeof alphabet - 2);
  std::string token;
  for (int i = 0; i < 24; ++i) token.push_back(alphabet[pick(device)]);
  return token;
}

// Written beside the target and renamed over it, so a reader never sees half a file.
bool write_file(const fs::path& path, const std::string& text, fs::perms perms) {
  const fs::path temp = path.string() + ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!(out << text) || !out.flush()) return false;
  }
  std::error_code ec;
  fs::permissions(temp, perms, ec);
  fs::rename(temp, path, ec);
  return !ec;
}

std::optional<Json> read_json_file(const std::string& path, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot read " + path;
    return std::nullopt;
  }
  std::stringstream text;
  text << in.rdbuf();
  Json value = Json::parse(text.str(), nullptr, false);
  if (value.is_discarded()) {
    error = path + " is not valid JSON";
    return std::nullopt;
  }
  return value;
}

struct Listener {
  std::unique_ptr<httplib::Server> server = std::make_unique<httplib::Server>();
  std::string host;
};

// Binds every listener to one port. With port 0 the first listener picks a free port and
// the others must get the same one; should another program hold it on the other address,
// try again with a fresh port.
std::optional<int> bind_all(std::vector<Listener>& listeners, int port) {
  const int attempts = port == 0 ? 20 : 1;
  for (int attempt = 0; attempt < attempts; ++attempt) {
    int chosen = port;
    bool ok = true;
    for (Listener& l : listeners) {
      if (chosen == 0) {
        chosen = l.server->bind_to_any_port(l.host);
        ok = chosen > 0;
      } else {
        ok = l.server->bind_to_port(l.host, chosen);
      }
      if (!ok) break;
    }
    if (ok) return chosen;
    for (Listener& l : listeners) {
      l.server->stop();
      l.server = std::make_unique<httplib::Server>();
    }
  }
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  auto parsed = parse_options(std::vector<std::string>(argv + 1, argv + argc));
  if (std::holds_alternative<ShowHelp>(parsed)) {
    std::cout << kHelpText;
    return 0;
  }
  if (auto* error = std::get_if<std::string>(&parsed)) {
    std::cerr << "qv1-sim: " << *error << "\n(qv1-sim --help shows the usage)\n";
    return kUsageError;
  }
  const Options options = std::get<Options>(parsed);

  SimState state;
  if (options.scenario) {
    std::string error;
    auto scenario = read_json_file(*options.scenario, error);
    if (scenario) {
      if (auto load_error = state.load(*scenario)) error = *options.scenario + ": " + *load_error;
    }
    if (!error.empty()) {
      std::cerr << "qv1-sim: " << error << "\n";
      return kRunError;
    }
  }

  std::error_code ec;
  fs::create_directories(options.data_dir, ec);
  if (!fs::is_directory(options.data_dir)) {
    std::cerr << "qv1-sim: cannot create " << options.data_dir << "\n";
    return kRunError;
  }

  const std::string token = options.token.value_or(random_token());
  RequestLog log(token, options.log);
  if (!log.file_ok()) {
    std::cerr << "qv1-sim: cannot open " << *options.log << "\n";
    return kRunError;
  }

  // The signals are taken by sigwait below; every thread started after this inherits the
  // mask, so none of them is interrupted by them. A background job of a shell starts with
  // SIGINT ignored, and an ignored signal never reaches sigwait: restore the default.
  signal(SIGINT, SIG_DFL);
  signal(SIGTERM, SIG_DFL);
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  std::atomic<bool> stopping{false};
  FaultTable faults;
  if (options.delay_ms > 0 || options.trickle_bytes_per_s > 0) {
    FaultRule slow;
    slow.delay_ms = options.delay_ms;
    slow.trickle_bytes_per_s = options.trickle_bytes_per_s;
    faults.set(std::move(slow));
  }
  SimContext context{state, faults, log, token, SteadyClock::now(), stopping};

  std::vector<Listener> listeners;
  if (options.listen != Listen::V6) listeners.push_back({std::make_unique<httplib::Server>(), "127.0.0.1"});
  if (options.listen != Listen::V4) listeners.push_back({std::make_unique<httplib::Server>(), "::1"});
  const auto port = bind_all(listeners, options.port);
  if (!port) {
    std::cerr << "qv1-sim: cannot listen on port " << options.port << "\n";
    return kRunError;
  }
  for (Listener& l : listeners) install_routes(*l.server, context);

  // The token first: a port file is the sign that the service is up, and a client that
  // sees it may look for the token at once.
  const fs::path dir(options.data_dir);
  if ((options.token_file && !write_file(dir / "authtoken.secret", token, fs::perms(0600))) ||
      !write_file(dir / options.port_file, std::to_string(*port), fs::perms(0644))) {
    std::cerr << "qv1-sim: cannot write into " << options.data_dir << "\n";
    return kRunError;
  }

  std::vector<std::thread> threads;
  for (Listener& l : listeners) {
    threads.emplace_back([&l] {
      // A listener that fails ends the whole simulator, as a half-up service would only
      // confuse the tests.
      if (!l.server->listen_after_bind()) kill(getpid(), SIGTERM);
    });
  }
  std::cout << "qv1-sim listening on port " << *port << std::endl;

  int received = 0;
  sigwait(&signals, &received);
  stopping = true;
  for (Listener& l : listeners) l.server->stop();
  for (std::thread& t : threads) t.join();
  return 0;
}
