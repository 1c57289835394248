"""The leak soak that scripts/soak runs: the real tray under Wine against a service that keeps
changing, with permission switches posted to it, sampled from outside."""
import os
import random
import subprocess
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import kestrane_e2e as e2e  # noqa: E402
from qv1sim import Qv1Sim  # noqa: E402
from stress_sampler import SAMPLER, Sampler  # noqa: E402

SECONDS = float(sys.argv[1])
EXE = Path(os.environ.get("KESTRANE_EXE", e2e.EXE))
TRAY_CLASS = e2e.TRAY_WINDOW_CLASS
ANCHOR = "0000000000000001"  # sorts first, so its toggles keep their command numbers
ANCHOR_MENU = f"{ANCHOR} 锚点"
SWITCHES = ("允许受管地址", "允许分配全局 IP", "允许覆盖默认路由", "允许 DNS 配置")
POOL = [f"8056c2e21c{i:06x}" for i in range(1, 13)]
STATUSES = ["OK", "OK", "OK", "AUTHENTICATION_REQUIRED", "ACCESS_DENIED", "NOT_FOUND",
            "REQUESTING_CONFIGURATION", "PORT_ERROR"]
rng = random.Random(20261216)


def network(nid, name, **fields):
    n = {"id": nid, "name": name, "status": "OK", "type": "PRIVATE",
         "mac": "32:8e:1a:0c:" + nid[-4:-2] + ":" + nid[-2:],
         "portDeviceName": "ethernet_" + nid[-4:], "dns": {"domain": "lab.home.arpa",
                                                          "servers": ["10.147.20.1"]},
         "allowManaged": True, "allowGlobal": False, "allowDefault": False, "allowDNS": False,
         "assignedAddresses": ["10.147.20.34/24", "fd8b:d512::2a7b/88"],
         "routes": [{"target": "10.147.20.0/24", "via": None},
                    {"target": "192.168.50.0/24", "via": "10.147.20.1"}]}
    n.update(fields)
    return n


def random_state(step):
    nets = [network(ANCHOR, "锚点")]
    for nid in rng.sample(POOL, rng.randint(0, len(POOL))):
        status = rng.choice(STATUSES)
        extra = {"status": status, "name": rng.choice(["家庭", "办公室", "", "lab-" + str(step)]),
                 "allowGlobal": rng.random() < 0.5, "allowDNS": rng.random() < 0.5,
                 "type": rng.choice(["PRIVATE", "PUBLIC", "private"])}
        if status == "AUTHENTICATION_REQUIRED":
            extra["authenticationURL"] = f"https://sso.example.invalid/{nid}?s={step}"
        if status == "OK" and rng.random() < 0.5:
            extra["authenticationExpiryTime"] = 1765843200000 + step
        if rng.random() < 0.3:
            extra["assignedAddresses"] = [f"10.{step % 250}.0.{i}/24" for i in range(rng.randint(0, 4))]
        nets.append(network(nid, extra.pop("name"), **extra))
    return {"status": {"address": "9e0b44d1f3", "version": "1.14." + str(step % 7),
                       "online": True, "tcpFallbackActive": rng.random() < 0.2},
            "networks": nets, "peers": [], "moons": []}


totals = {"POSTs": 0, "polls": 0}


def tally(sim):
    """Adds what the simulator received since its last start; its log restarts with it."""
    log = sim.log()
    totals["POSTs"] += sum(1 for e in log if e["method"] == "POST")
    totals["polls"] += sum(1 for e in log if e["method"] == "GET" and e["path"] == "/network")


def anchor_switches():
    """The command numbers of the anchor's four switches, read from the tray's menu once it
    shows them; they stay the same while the anchor is listed first."""
    kdriver = e2e.KDriver()

    def read():
        menu = kdriver.tray_menu()
        return menu if all(menu.has(text, under=ANCHOR_MENU) for text in SWITCHES) else None
    try:
        menu = e2e.wait_until(read, timeout=30, interval=0.5)
    finally:
        kdriver.close()
    if menu is None:
        sys.exit("soak: the anchor's switches never reached the menu")
    return tuple(menu.command(text, under=ANCHOR_MENU) for text in SWITCHES)


def trouble(sim, step):
    """One of the service's bad moments; returns its name. While the network list cannot be
    read the menu has no network, and the switches' numbers then name other entries, so
    no toggle is posted until the fault is used up and a good answer was polled."""
    kind = rng.choice(["401 burst", "malformed", "too deep", "truncated", "oversized",
                       "500", "restart"])
    if kind == "401 burst":
        sim.fault(path="/status", status=401, count=rng.randint(2, 6))
    elif kind == "malformed":
        sim.fault(path="/network", body='[{"id":"' + ANCHOR + '",', count=2)
    elif kind == "too deep":
        sim.fault(path="/network", nested_depth=400, count=1)
    elif kind == "truncated":
        sim.fault(path="/network", truncate_bytes=37, count=1)
    elif kind == "oversized":
        sim.fault(path="/network", huge_bytes=11 * 1024 * 1024, count=1)
    elif kind == "500":
        sim.fault(path="/network", status=500, count=2)
    else:
        tally(sim)
        sim.restart(keep_state=True,
                    while_away=lambda: time.sleep(rng.uniform(0.5, 4.0)))
    return kind


FIGURES = ("working_set_kb", "pagefile_kb", "private_kb", "windows", "handles", "gdi", "user")


def summary(samples):
    """Per figure, the median of these samples (None when not available)."""
    out = {}
    for key in FIGURES:
        values = sorted(s[key] for s in samples if s.get(key) is not None)
        out[key] = values[len(values) // 2] if values else None
    return out


def main():
    for program in (EXE, SAMPLER):
        if not program.exists():
            sys.exit(f"soak: not built: {program}")
    tray = None
    sampler = None
    sim = None
    service_dir = e2e.service_dir()
    try:
        e2e.remove_profile_token_copies()
        sim = Qv1Sim().start(service_dir, scenario=random_state(0))
        tray = e2e.WindowsProcess(EXE)
        sampler = Sampler()
        if sampler.ask(f"find {TRAY_CLASS} 30000") != "found":
            sys.exit("soak: the tray window never appeared: " + tray.stderr())
        toggles = anchor_switches()

        start = time.monotonic()
        deadline = start + SECONDS
        warm_until = start + min(60.0, SECONDS * 0.25)
        samples, warm, counts = [], [], {"state changes": 0, "toggles posted": 0}
        next_state = next_sample = start
        step = 0
        network_fault, quiet_until = False, 0.0
        while time.monotonic() < deadline:
            now = time.monotonic()
            if not tray.running:
                sys.exit(f"soak: the tray ended (exit {tray.proc.returncode}): {tray.stderr()}")
            if now >= next_state:
                step += 1
                try:
                    if rng.random() < 0.15:
                        kind = trouble(sim, step)
                        counts[kind] = counts.get(kind, 0) + 1
                        if kind not in ("401 burst", "restart"):
                            network_fault = True
                    else:
                        sim.set_state(random_state(step))
                        counts["state changes"] += 1
                except Exception as error:  # a control request racing a restart
                    counts["control errors"] = counts.get("control errors", 0) + 1
                    if not sim.running:
                        sim.restart(keep_state=False)
                    print("soak: control request failed:", error, file=sys.stderr)
                next_state = now + 1.2  # about two changes per 2.5 s poll
            if now >= next_sample:
                s = sampler.sample_window(TRAY_CLASS)
                if s:
                    if s["instances"] > 1:
                        counts["samples with a dialog open"] = counts.get(
                            "samples with a dialog open", 0) + 1
                    s["t"] = round(now - start, 1)
                    samples.append(s)
                    if now >= warm_until and not warm:
                        warm = samples[-3:]
                next_sample = now + 5.0
            if network_fault and not any(f.get("path") == "/network" for f in sim.faults()):
                network_fault = False
                quiet_until = time.monotonic() + 3.5  # one poll period and the rebuild
            if not network_fault and time.monotonic() >= quiet_until:
                sampler.ask(f"post {TRAY_CLASS} {rng.choice(toggles)}")
                counts["toggles posted"] += 1
            time.sleep(0.2)

        if sim.running:
            tally(sim)
        print(f"soak: {SECONDS:.0f} s, {step} service changes, {totals['POSTs']} toggle POSTs "
              f"and {totals['polls']} polls received; each POST changes the next answer and "
              "so rebuilds the menu, as does each state change the tray polls")
        print("soak: " + ", ".join(f"{k} {v}" for k, v in sorted(counts.items())))
        first = summary(warm or samples[:3])
        last = summary(samples[-3:])
        print(f"{'figure':16} {'after warm-up':>14} {'at the end':>12} {'change':>10}")
        grown = []
        for key in FIGURES:
            a, b = first[key], last[key]
            if a is None or b is None:
                print(f"{key:16} {'n/a':>14} {'n/a':>12}")
                continue
            print(f"{key:16} {a:>14} {b:>12} {b - a:>+10}")
            limit = max(2048, a // 10) if key.endswith("_kb") else 2
            if b - a > limit:
                grown.append(key)
        print("soak: samples (t, working set KiB, pagefile KiB, windows): " +
              " ".join(f"{s['t']}:{s['working_set_kb']}/{s['pagefile_kb']}/{s['windows']}"
                       for s in samples))
        unavailable = [k for k in FIGURES if first[k] is None or first[k] == 0 and last[k] == 0]
        if unavailable:
            print("soak: not reported by this system: " + ", ".join(unavailable))
        if counts.get("samples with a dialog open"):
            print("soak: a posted command opened a dialog: the figures are still the tray's, "
                  "but the run did not go as planned")
            return 1
        if grown:
            print("soak: GREW after warm-up: " + ", ".join(grown))
            return 1
        print("soak: flat after warm-up")
        return 0
    finally:
        if sampler:
            sampler.close()
        if tray:
            tray.stop(graceful=lambda: subprocess.run(
                ["wine", str(e2e.KDRIVER), "tray-close"], cwd=e2e.work_dir(), env=e2e.wine_env(),
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL) if e2e.KDRIVER.exists() else None)
            tray.cleanup()
        if sim:
            sim.stop()
        for name in ("authtoken.secret", "quorvane-one.port"):
            (service_dir / name).unlink(missing_ok=True)
        e2e.remove_profile_token_copies()


sys.exit(main())
