"""The figures under Wine that scripts/bench prints: the tray's footprint next to a minimal
Win32 tray program, its idle CPU and wake-ups, its delays, and its behaviour against a slow
service."""
import os
import random
import statistics
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import kestrane_e2e as e2e  # noqa: E402
from qv1sim import Qv1Sim  # noqa: E402
from stress_sampler import SAMPLER, Sampler  # noqa: E402

EXE = Path(os.environ.get("KESTRANE_EXE", e2e.EXE))
MINIMAL = e2e.TEST_PROGRAMS / "stress_tray.exe"
TRAY_CLASS = e2e.TRAY_WINDOW_CLASS
MINIMAL_CLASS = "KestraneStressTray"
ROUNDS = 8
FOOTPRINT_ROUNDS = int(os.environ.get("KESTRANE_BENCH_ROUNDS", "9"))
# Wine stalls a GUI program's first user32 call for ~2 s after another process was killed.
PAUSE_AFTER_END = 3.5
# From the window's appearance until memory is read: the first poll has been made and its
# connection is kept by then.
SETTLE = 4.0
# The service's address, shown in the menu's first entry (which copies it).
ADDRESS = "9e0b44d1f3"


def network(nid):
    return {"id": nid, "name": "bench", "status": "OK", "type": "PRIVATE",
            "portDeviceName": "ethernet_32771", "allowManaged": True, "allowGlobal": False,
            "allowDefault": False, "allowDNS": False, "assignedAddresses": ["10.147.20.34/24"],
            "routes": [{"target": "10.147.20.0/24", "via": None}]}


def state(networks):
    return {"status": {"address": ADDRESS, "version": "1.14.2", "online": True},
            "networks": networks, "peers": [], "moons": []}


def one_network_commands(sim):
    """The command numbers, with one network joined, of the entries that copy the address
    and that network's ID and that switch its DNS permission, read from the tray's menu by
    their texts: every one-network menu numbers them alike. Leaves the service with no
    network."""
    nid = "00000000000000ff"
    under = f"{nid} bench"
    sim.set_state(state([network(nid)]))
    kdriver = e2e.KDriver()

    def read():
        menu = kdriver.tray_menu()
        return menu if menu.has(f"网络 ID: {nid}", under=under) else None
    try:
        menu = e2e.wait_until(read, timeout=30, interval=0.5)
    finally:
        kdriver.close()
    if menu is None:
        raise RuntimeError("the network never reached the menu")
    sim.set_state(state([]))
    return (menu.command(f"我的地址: {ADDRESS}"), menu.command(f"网络 ID: {nid}", under=under),
            menu.command("允许 DNS 配置", under=under))


def stop(proc):
    proc.stop()
    proc.cleanup()


def start_up(sampler, program, window_class):
    """Seconds from launch until the program's window exists, and the process."""
    sampler.send(f"find {window_class} 30000")
    t0 = time.monotonic()
    proc = e2e.WindowsProcess(program)
    if sampler.answer() != "found":
        raise RuntimeError(f"{program.name}: no window; {proc.stderr()}")
    return time.monotonic() - t0, proc


def proc_status(pid):
    """(RssAnon, VmRSS) in KiB and the thread count of a Linux process, from /proc/PID/status."""
    fields = {}
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            key, _, value = line.partition(":")
            fields[key] = value.strip()
    return (int(fields["RssAnon"].split()[0]), int(fields["VmRSS"].split()[0]),
            int(fields["Threads"]))


def footprint(sampler, rounds):
    """Start-up seconds, RssAnon and VmRSS (KiB) and threads of the tray and the minimal tray, each
    started alone, alternating (the order flips every round), with a pause after each end."""
    runs = {EXE: ([], [], [], []), MINIMAL: ([], [], [], [])}
    pair = [(EXE, TRAY_CLASS), (MINIMAL, MINIMAL_CLASS)]
    for i in range(rounds):
        for program, cls in (pair if i % 2 == 0 else pair[::-1]):
            seconds, proc = start_up(sampler, program, cls)
            time.sleep(SETTLE)
            anon, rss, threads = proc_status(proc.pid)
            stop(proc)
            times, anons, rsss, thread_counts = runs[program]
            times.append(seconds)
            anons.append(anon)
            rsss.append(rss)
            thread_counts.append(threads)
            time.sleep(PAUSE_AFTER_END)
    return runs


def fmt_kib(values):
    return (f"median {statistics.median(values) / 1024:.1f} MiB (min {min(values) / 1024:.1f}, "
            f"max {max(values) / 1024:.1f}, n={len(values)})")


def fmt(values, unit="ms", scale=1000.0):
    v = [x * scale for x in values]
    return (f"median {statistics.median(v):.0f} {unit} (min {min(v):.0f}, max {max(v):.0f}, "
            f"n={len(v)})")


def fmt_count(values):
    return (f"median {statistics.median(values):g} (min {min(values)}, max {max(values)}, "
            f"n={len(values)})")


def context_switches(pid):
    """{thread id: (voluntary + involuntary context switches, involuntary ones, thread name)}
    of a Linux process: each is one time the thread was put to sleep or off the CPU, i.e.
    woke once. Involuntary ones grow with the machine's load: a busy machine takes the CPU
    from a running thread more often."""
    found = {}
    for task in Path(f"/proc/{pid}/task").iterdir():
        try:
            fields = dict(line.split(":", 1) for line in (task / "status").read_text().splitlines()
                          if ":" in line)
            name = (task / "comm").read_text().strip()
        except FileNotFoundError:
            continue  # the thread ended meanwhile
        involuntary = int(fields["nonvoluntary_ctxt_switches"])
        found[int(task.name)] = (int(fields["voluntary_ctxt_switches"]) + involuntary,
                                 involuntary, name)
    return found


def refresh_thread(pid, counts):
    """The tray's refresh thread: named by the tray where Wine passes thread names on to
    Linux, otherwise the one thread besides the first (the tray runs two)."""
    # Linux keeps 15 bytes of a thread's name: "kestrane refresh" reads "kestrane refres".
    named = [tid for tid, (_, _, name) in counts.items() if name.startswith("kestrane refres")]
    if named:
        return named[0]
    others = [tid for tid in counts if tid != pid]
    return others[0] if len(others) == 1 else None


def idle_wakeups(sim, programs, seconds):
    """Wake-ups per second of each (name, process) over `seconds` of doing nothing, the
    refresh thread's own count for the first (the tray), and the polls and credential
    searches the service saw meanwhile."""
    before = {name: context_switches(proc.pid) for name, proc in programs}
    if sim:
        sim.clear_log()
    time.sleep(seconds)
    after = {name: context_switches(proc.pid) for name, proc in programs}
    rates = {}
    for name, _ in programs:
        common = before[name].keys() & after[name].keys()
        started = after[name].keys() - before[name].keys()
        total, involuntary = (
            sum(after[name][t][i] - before[name][t][i] for t in common) +
            sum(after[name][t][i] for t in started) for i in (0, 1))
        rates[name] = (total / seconds, involuntary / seconds)
    tray_name, tray_proc = programs[0]
    tid = refresh_thread(tray_proc.pid, after[tray_name])
    refresh = (after[tray_name][tid][0] - before[tray_name].get(tid, (0, ""))[0]
               if tid in after[tray_name] else None)
    polls = len([e for e in sim.log() if e["path"] == "/status"]) if sim else None
    return rates, refresh, polls


def print_wakeups(label, rates, refresh, polls, seconds):
    refresh_text = ("refresh thread: n/a" if refresh is None else
                    f"refresh thread {refresh} over {seconds} s ({refresh / seconds:.2f}/s")
    if refresh is not None:
        refresh_text += (f", {refresh / polls:.1f} per poll over {polls} polls)" if polls else ")")
    print(f"idle wake-ups (context switches of all threads per second, of which involuntary), "
          f"{label}: tray {rates['tray'][0]:.2f}/s ({rates['tray'][1]:.2f}; {refresh_text}); "
          f"minimal tray {rates['minimal'][0]:.2f}/s ({rates['minimal'][1]:.2f})", flush=True)


def ratio(a, b):
    return f"{a / b:.2f}x" if b else "n/a (minimal tray used none)"


def main():
    for program in (EXE, SAMPLER, MINIMAL):
        if not program.exists():
            sys.exit(f"bench: not built: {program}")
    e2e.remove_profile_token_copies()
    for name in ("authtoken.secret", "quorvane-one.port"):
        (e2e.service_dir() / name).unlink(missing_ok=True)
    sampler = Sampler()
    procs = []
    idle_seconds = 20
    # Waiting for a service that is not there (no port file, no token): the tray searches
    # for them at its poll's pace.
    if os.environ.get("KESTRANE_BENCH_FOOTPRINT_ONLY") != "1":
        _, tray = start_up(sampler, EXE, TRAY_CLASS)
        _, minimal = start_up(sampler, MINIMAL, MINIMAL_CLASS)
        time.sleep(5)  # the first search, and the elevated token copy it may start, are over
        missing = idle_wakeups(None, [("tray", tray), ("minimal", minimal)], idle_seconds)
        stop(tray)
        stop(minimal)
        e2e.remove_profile_token_copies()
        time.sleep(PAUSE_AFTER_END)
    sim = Qv1Sim().start(e2e.service_dir(), scenario=state([]))
    try:
        # Start-up and memory, each program alone, alternating so drift hits both alike.
        runs = footprint(sampler, FOOTPRINT_ROUNDS)
        ((tray_times, tray_anon, tray_rss, tray_threads),
         (minimal_times, minimal_anon, minimal_rss, minimal_threads)) = runs[EXE], runs[MINIMAL]
        t, m = statistics.median(tray_times), statistics.median(minimal_times)
        print(f"start-up until the window exists: tray {fmt(tray_times)}; minimal tray "
              f"{fmt(minimal_times)}")
        print(f"private memory (RssAnon): tray {fmt_kib(tray_anon)}; minimal tray "
              f"{fmt_kib(minimal_anon)}")
        print(f"resident memory (VmRSS): tray {fmt_kib(tray_rss)}; minimal tray "
              f"{fmt_kib(minimal_rss)}")
        # Under Wine every thread holds about 1 MiB of private memory from its start (its
        # stack is cleared before it runs), so the thread counts explain much of the gap.
        print(f"threads when memory was read: tray {fmt_count(tray_threads)}; minimal tray "
              f"{fmt_count(minimal_threads)}")
        print(f"tray / minimal tray, medians of {FOOTPRINT_ROUNDS} alternating runs: start-up "
              f"{ratio(t, m)}, private memory "
              f"{ratio(statistics.median(tray_anon), statistics.median(minimal_anon))}, "
              f"resident memory "
              f"{ratio(statistics.median(tray_rss), statistics.median(minimal_rss))}",
              flush=True)
        if os.environ.get("KESTRANE_BENCH_FOOTPRINT_ONLY") == "1":
            return

        # Idle CPU side by side, with the service not changing.
        _, tray = start_up(sampler, EXE, TRAY_CLASS)
        _, minimal = start_up(sampler, MINIMAL, MINIMAL_CLASS)
        procs += [tray, minimal]
        time.sleep(5)
        a0, m0 = sampler.sample(EXE.name), sampler.sample(MINIMAL.name)
        running = idle_wakeups(sim, [("tray", tray), ("minimal", minimal)], idle_seconds)
        a1, m1 = sampler.sample(EXE.name), sampler.sample(MINIMAL.name)
        cpu_a, cpu_m = a1["cpu_ms"] - a0["cpu_ms"], m1["cpu_ms"] - m0["cpu_ms"]
        print(f"idle CPU over {idle_seconds} s: tray {cpu_a} ms "
              f"({100.0 * cpu_a / (idle_seconds * 1000):.2f}%), minimal tray {cpu_m} ms; "
              f"ratio {ratio(cpu_a, cpu_m)}")
        print_wakeups("service running", *running, idle_seconds)
        print_wakeups("waiting for a missing service", *missing, idle_seconds)
        stop(minimal)
        procs.remove(minimal)

        # Change to menu: a network appears; the sampler posts "copy the first network's ID"
        # every 10 ms until the clipboard holds that ID, which only the new menu can do.
        copy_address, copy_first_id, toggle_first_dns = one_network_commands(sim)
        change_delays = []
        for i in range(ROUNDS):
            sim.set_state(state([]))
            # At least one poll so the menu is empty again, then a random part of a poll
            # period, so the rounds do not fall into step with the tray's polling.
            time.sleep(3.0 + random.uniform(0.0, 2.5))
            nid = f"00000000000001{i:02x}"
            sampler.send(f"until-clip {TRAY_CLASS} {copy_first_id} {nid} 15000")
            t0 = time.monotonic()
            sim.set_state(state([network(nid)]))
            if sampler.answer() != "hit":
                raise RuntimeError("the new network never reached the menu")
            change_delays.append(time.monotonic() - t0)

        # Queued write to wire: post the DNS switch and read when the POST arrived, both on
        # the simulator's clock (a control request marks the moment of posting).
        write_delays = []
        nid = f"00000000000001{ROUNDS - 1:02x}"
        for _ in range(ROUNDS):
            time.sleep(3.0)  # the menu reflects the last switch
            sim.clear_log()
            sim.state()
            posted = sampler.ask(f"post {TRAY_CLASS} {toggle_first_dns}")
            if posted != "posted":
                raise RuntimeError("post failed: " + posted)
            entry = sim.wait_for_log(lambda e: e["method"] == "POST", timeout=10)
            if entry is None:
                raise RuntimeError("the switch never reached the service")
            mark = [e for e in sim.log(include_control=True)
                    if e.get("control") and e["path"] == "/_sim/state"][-1]
            write_delays.append((entry["t"] - mark["t"]) / 1000.0)

        print(f"change to menu (service change until the menu acts on it; the tray polls "
              f"every 2.5 s): {fmt(change_delays)}")
        print(f"queued write to wire (menu command until the service receives the POST; "
              f"the refresh thread is woken when a write is queued): {fmt(write_delays)}",
              flush=True)

        # Against a slow service. Copy: the menu shows the address, the service turns slow,
        # and 2.6 s later (a poll is then under way, and none has failed yet) the copy
        # command is posted every 10 ms until the clipboard holds the address.
        stop(tray)
        procs.remove(tray)
        sim.set_state(state([network(f"00000000000001{ROUNDS - 1:02x}")]))
        slow_rules = (("2.5 s answers", {"delay_ms": 2500}), ("4 s answers", {"delay_ms": 4000}),
                      ("trickling answers (10 B/s)", {"trickle_bytes_per_s": 10}))
        _, tray = start_up(sampler, EXE, TRAY_CLASS)
        procs.append(tray)
        copy_delays, menu_delays = {}, {}
        for label, rule in slow_rules:
            copy_delays[label], menu_delays[label] = [], []
            for _ in range(5):
                sim.clear_fault()
                time.sleep(6.5 + random.uniform(0.0, 1.0))  # a prompt poll; late answers ended
                sim.fault(**rule)
                time.sleep(2.6)
                e2e.KDriver().clipboard_set("-")
                sampler.send(f"until-clip {TRAY_CLASS} {copy_address} {ADDRESS} 20000")
                t0 = time.monotonic()
                if sampler.answer() != "hit":
                    raise RuntimeError(f"{label}: the copy never reached the clipboard")
                copy_delays[label].append(time.monotonic() - t0)
                # The popup menu, as a click on the icon opens it (closed again with Escape).
                t0 = time.monotonic()
                if sampler.ask(f"menu {TRAY_CLASS} 20000") != "open":
                    raise RuntimeError(f"{label}: the popup menu never opened")
                menu_delays[label].append(time.monotonic() - t0)
        sim.clear_fault()
        stop(tray)
        procs.remove(tray)

        # Start-up until the icon's window exists, a service answering 4 s late next to a
        # prompt one, alternating.
        prompt_starts, slow_starts = [], []
        for _ in range(5):
            for rule, times in ((None, prompt_starts), ({"delay_ms": 4000}, slow_starts)):
                sim.clear_fault()
                if rule:
                    sim.fault(**rule)
                seconds, proc = start_up(sampler, EXE, TRAY_CLASS)
                times.append(seconds)
                stop(proc)
                time.sleep(PAUSE_AFTER_END)
        sim.clear_fault()

        for label, delays in copy_delays.items():
            print(f"copy command to clipboard during a poll, service with {label}: "
                  f"{fmt(delays)}")
            print(f"popup menu open during a poll, service with {label}: "
                  f"{fmt(menu_delays[label])}")
        print(f"start-up until the icon's window exists: prompt service {fmt(prompt_starts)}; "
              f"service answering 4 s late {fmt(slow_starts)}")
    finally:
        for p in procs:
            stop(p)
        sampler.close()
        sim.stop()
        for name in ("authtoken.secret", "quorvane-one.port"):
            (e2e.service_dir() / name).unlink(missing_ok=True)
        e2e.remove_profile_token_copies()


main()
