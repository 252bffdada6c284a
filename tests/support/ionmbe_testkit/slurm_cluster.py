"""A multi-node Slurm on this one machine, for tests and benchmarks: each
node is its own slurmd in its own network and UTS namespace, the controller
sits in a namespace of its own behind a bridge, and all of them share this
machine's file system (as the nodes of a cluster share NFS).

Debian's slurm-wlm cannot run several slurmd on one host, hence the
namespaces. Nothing is added to the root namespace: the addresses 10.77.0.x
live only inside the namespaces made here, and the one munged (the root
namespace's, on a socket of its own) is reached through its socket file.

    with Cluster(directory, nodes=3) as cluster:
        cluster.client("sbatch", "--wrap", "true")
        cluster.kill_node(2); ...; cluster.revive_node(2)

Needs root, slurm-wlm, munge and iproute2 (`missing()` says what is not
there). Client commands reach the controller through the wrappers in
`cluster.bin`, first on `cluster.env`'s PATH, which run them in the
controller's namespace; inside a job they work directly as well."""
import atexit
import os
import shutil
import signal
import subprocess
import time
from collections.abc import Callable, Iterable
from dataclasses import dataclass, field

CLIENTS = ("sbatch", "squeue", "scontrol", "scancel", "sinfo", "sacct", "srun", "salloc")
PROGRAMS = ("munged", "mungekey", "slurmctld", "slurmd", "sbatch", "ip", "nsenter", "unshare", "setpriv")
SUBNET = "10.77.0"
CONTROLLER_ADDRESS = f"{SUBNET}.1"


def missing() -> str | None:
    """Why a cluster cannot start here, or None."""
    if os.geteuid() != 0:
        return "the namespace cluster needs root"
    for program in PROGRAMS:
        if shutil.which(program) is None:
            return f"{program} is not installed (apt-get install slurm-wlm munge iproute2)"
    return None


def node_address(index: int) -> str:
    return f"{SUBNET}.{10 + index}"


class ClusterError(RuntimeError):
    """A daemon that did not start or a state that did not come, with the
    daemons' logs."""


@dataclass
class Daemon:
    name: str
    process: subprocess.Popen
    log: object = field(repr=False)


def run(*command: str) -> subprocess.CompletedProcess:
    return subprocess.run(command, capture_output=True, text=True, check=True)


def munge_answers(socket: str | None = None) -> bool:
    """Whether munged (on socket, or on the default one) makes a credential
    and checks it."""
    where = ["-S", socket] if socket else []
    credential = subprocess.run(["munge", "-n", *where], capture_output=True)
    return (
        credential.returncode == 0
        and subprocess.run(["unmunge", *where], input=credential.stdout, capture_output=True).returncode == 0
    )


class Daemons:
    """The daemons a test starts, each with its output in root/NAME.out,
    and the Slurm clients, run with env."""

    def __init__(self, root: str, env: dict[str, str]) -> None:
        self.root, self.env = root, env
        self.daemons: dict[str, Daemon] = {}

    def spawn(self, name: str, command: list[str]) -> None:
        log = open(os.path.join(self.root, name + ".out"), "a")
        self.daemons[name] = Daemon(
            name, subprocess.Popen(command, stdout=log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL), log
        )

    def client(self, *command: str, timeout: float = 60) -> subprocess.CompletedProcess:
        """A Slurm client command (or any command on env's PATH)."""
        return subprocess.run(command, env=self.env, capture_output=True, text=True, timeout=timeout)

    def wait_for(self, ready: Callable[[], bool], what: str, seconds: float = 60) -> None:
        """Until ready() holds; ClusterError, with the logs, when a daemon
        ends first or after seconds."""
        end = time.monotonic() + seconds
        while not ready():
            for d in self.daemons.values():
                if d.process.poll() is not None:
                    raise ClusterError(f"{d.name} ended with status {d.process.returncode}: {self.logs()}")
            if time.monotonic() > end:
                raise ClusterError(f"waited {seconds} s for {what}; {self.logs()}")
            time.sleep(0.2)

    def log_files(self) -> Iterable[str]:
        """The daemons' logs, under root."""
        return [f"{d}.out" for d in self.daemons]

    def logs(self) -> str:
        """The end of each log."""
        parts = []
        for name in self.log_files():
            try:
                with open(os.path.join(self.root, name), errors="replace") as f:
                    parts.append(f"--- {name}: ...{f.read()[-1500:]}")
            except OSError:
                pass
        return "\n".join(parts)


class Cluster(Daemons):
    """munged, one slurmctld and `nodes` slurmd of `cpus` CPUs each, with
    their configuration, state and logs under `root`. Slurm keeps the
    records of ended jobs for min_job_age seconds."""

    def __init__(self, root: str, nodes: int = 3, cpus: int = 2, min_job_age: int = 300):
        root = os.path.abspath(root)
        self.cpus, self.min_job_age = cpus, min_job_age
        prefix = f"ionmbe{os.getpid()}"
        self.controller_ns = f"{prefix}-ctl"
        self.node_ns = {i: f"{prefix}-node{i}" for i in range(1, nodes + 1)}
        self.conf = os.path.join(root, "slurm.conf")
        self.bin = os.path.join(root, "bin")
        self.munge_socket = os.path.join(root, "munge", "munge.socket")
        super().__init__(
            root,
            {
                **os.environ,
                "SLURM_CONF": self.conf,
                "PATH": self.bin + os.pathsep + os.environ.get("PATH", "/usr/bin:/bin"),
            },
        )
        self.namespaces: list[str] = []

    # ------------------------------------------------------------ start

    def __enter__(self) -> "Cluster":
        try:
            self.start()
        except BaseException:
            self.stop()
            raise
        return self

    def __exit__(self, *exc) -> None:
        self.stop()

    def start(self) -> None:
        atexit.register(self.stop)  # also when a test run ends abruptly
        if signal.getsignal(signal.SIGTERM) is signal.SIG_DFL:
            # A timeout's SIGTERM ends the run as Ctrl-C does: unittest stops at
            # a KeyboardInterrupt (a SystemExit would fail one test and go on
            # to the next), and atexit stops the cluster.
            signal.signal(signal.SIGTERM, signal.default_int_handler)
        os.makedirs(self.root, exist_ok=True)
        os.chmod(self.root, 0o755)  # munged runs as user munge: every parent must let it in
        for d in ("state", "spool", "bin"):
            os.makedirs(os.path.join(self.root, d), exist_ok=True)
        self.start_munged()
        self.make_network()
        self.write_files()
        self.start_controller()
        for i in self.node_ns:
            self.start_node(i)
        self.wait_for(lambda: self.node_states() == {f"node{i}": "idle" for i in self.node_ns}, "every node to be idle")

    def start_munged(self) -> None:
        base = os.path.dirname(self.munge_socket)
        os.makedirs(base, exist_ok=True)
        key = os.path.join(base, "munge.key")
        if not os.path.exists(key):
            run("mungekey", "--create", f"--keyfile={key}")
        for path in (base, key):
            shutil.chown(path, "munge", "munge")
        os.chmod(base, 0o755)
        os.chmod(key, 0o400)
        self.spawn(
            "munged",
            [
                "setpriv",
                "--reuid=munge",
                "--regid=munge",
                "--init-groups",
                "munged",
                "-F",
                f"--socket={self.munge_socket}",
                f"--key-file={key}",
                f"--pid-file={base}/munged.pid",
                f"--seed-file={base}/munged.seed",
                f"--log-file={base}/munged.log",
            ],
        )
        self.wait_for(lambda: munge_answers(self.munge_socket), "munged to answer")

    def add_namespace(self, name: str) -> None:
        run("ip", "netns", "add", name)
        self.namespaces.append(name)
        run("ip", "-n", name, "link", "set", "lo", "up")

    def make_network(self) -> None:
        """A bridge in the controller's namespace, and a veth pair from it
        straight into each node's namespace."""
        ctl = self.controller_ns
        self.add_namespace(ctl)
        run("ip", "-n", ctl, "link", "add", "br0", "type", "bridge")
        run("ip", "-n", ctl, "addr", "add", f"{CONTROLLER_ADDRESS}/24", "dev", "br0")
        run("ip", "-n", ctl, "link", "set", "br0", "up")
        for i, ns in self.node_ns.items():
            self.add_namespace(ns)
            run("ip", "-n", ctl, "link", "add", f"vnode{i}", "type", "veth", "peer", "name", "eth0", "netns", ns)
            run("ip", "-n", ctl, "link", "set", f"vnode{i}", "master", "br0", "up")
            run("ip", "-n", ns, "addr", "add", f"{node_address(i)}/24", "dev", "eth0")
            run("ip", "-n", ns, "link", "set", "eth0", "up")

    def write_files(self) -> None:
        with open(self.conf, "w") as f:
            f.write(self.slurm_conf())
        with open(os.path.join(self.root, "hosts"), "w") as f:
            f.write(
                f"127.0.0.1 localhost\n{CONTROLLER_ADDRESS} ctl\n"
                + "".join(f"{node_address(i)} node{i}\n" for i in self.node_ns)
            )
        for name in CLIENTS:
            path = os.path.join(self.bin, name)
            with open(path, "w") as f:
                f.write(
                    f"#!/bin/sh\n# {name} in the test cluster's controller namespace\n"
                    f'exec nsenter --net=/run/netns/{self.controller_ns} /usr/bin/{name} "$@"\n'
                )
            os.chmod(path, 0o755)

    def slurm_conf(self) -> str:
        r = self.root
        nodes = "".join(
            f"NodeName=node{i} NodeHostname=node{i} NodeAddr={node_address(i)} " f"CPUs={self.cpus} State=UNKNOWN\n"
            for i in self.node_ns
        )
        # Each slurmd would report the host's cores (config_overrides); the
        # nodes share one cgroup tree (linuxproc, task/none); a lost node is
        # noticed within seconds (the two timeouts).
        return (
            f"ClusterName=ionmbe-ns\nSlurmctldHost=ctl({CONTROLLER_ADDRESS})\nSlurmUser=root\n"
            f"AuthInfo=socket={self.munge_socket},cred_expire=20\n"
            f"StateSaveLocation={r}/state\nSlurmdSpoolDir={r}/spool/%n\n"
            f"SlurmctldPidFile={r}/slurmctld.pid\nSlurmctldLogFile={r}/slurmctld.log\n"
            f"SlurmdPidFile={r}/slurmd-%n.pid\nSlurmdLogFile={r}/slurmd-%n.log\n"
            "SlurmdParameters=config_overrides\n"
            "ProctrackType=proctrack/linuxproc\nTaskPlugin=task/none\n"
            "JobAcctGatherType=jobacct_gather/none\nAccountingStorageType=accounting_storage/none\n"
            "SelectType=select/cons_tres\nSelectTypeParameters=CR_Core\n"
            "ReturnToService=2\nSlurmdTimeout=5\nMessageTimeout=5\n"
            f"SchedulerParameters=bf_interval=5\nMinJobAge={self.min_job_age}\nMailProg=/bin/true\n"
            f"{nodes}"
            "PartitionName=test Nodes=ALL Default=YES MaxTime=INFINITE State=UP\n"
        )

    def in_namespace(self, ns: str, hostname: str, command: str) -> list[str]:
        """command run by sh in network namespace ns, with its own host
        name and the cluster's hosts file."""
        hosts = os.path.join(self.root, "hosts")
        return [
            "nsenter",
            f"--net=/run/netns/{ns}",
            "unshare",
            "--uts",
            "--mount",
            "--propagation",
            "slave",
            "--",
            "sh",
            "-c",
            f"hostname {hostname} && mount --bind {hosts} /etc/hosts && exec {command}",
        ]

    def start_controller(self) -> None:
        self.spawn("slurmctld", self.in_namespace(self.controller_ns, "ctl", f"slurmctld -D -f {self.conf}"))
        self.wait_for(lambda: self.client("sinfo", "-h").returncode == 0, "slurmctld to answer")

    def start_node(self, index: int) -> None:
        name = f"node{index}"
        self.spawn(name, self.in_namespace(self.node_ns[index], name, f"slurmd -D -f {self.conf} -N {name}"))

    # ------------------------------------------------------------ use

    def node_states(self) -> dict[str, str]:
        """{node: state} as sinfo says (idle, mixed, allocated, down*, ...)."""
        done = self.client("sinfo", "-h", "-N", "-o", "%N %T")
        return dict(line.split() for line in done.stdout.splitlines() if len(line.split()) == 2)

    def log_files(self) -> Iterable[str]:
        return [
            "munge/munged.log",
            "slurmctld.log",
            *(f"slurmd-node{i}.log" for i in self.node_ns),
            *super().log_files(),
        ]

    # ------------------------------------------------------------ failures

    def kill_node(self, index: int) -> None:
        """Crashes a node: SIGKILL to every process of its namespace (its
        slurmd, slurmstepd and the jobs), as when its power fails."""
        self.kill_namespace(self.node_ns[index])
        self.forget(f"node{index}")

    def revive_node(self, index: int) -> None:
        self.start_node(index)

    def kill_controller(self) -> None:
        """Stops slurmctld as a maintenance restart does, with SIGTERM: it
        saves its state first. (Killed outright, it loses the tasks started
        since its last save, launches them again on restart, and the nodes,
        which know those job ids, are drained.)"""
        self.daemons["slurmctld"].process.terminate()
        self.forget("slurmctld")

    def restart_controller(self) -> None:
        """slurmctld again, from the state it saved."""
        self.start_controller()

    def forget(self, name: str) -> None:
        d = self.daemons.pop(name, None)
        if d:
            d.process.wait()
            d.log.close()

    def kill_namespace(self, ns: str) -> None:
        """SIGKILL to every process of ns, until none is left; ClusterError
        when some outlast 100 rounds of it (as one in uninterruptible sleep
        does)."""
        rounds = 100
        while pids := subprocess.run(["ip", "netns", "pids", ns], capture_output=True, text=True).stdout.split():
            if rounds == 0:
                raise ClusterError(f"processes {' '.join(pids)} of namespace {ns} outlive SIGKILL")
            rounds -= 1
            for pid in pids:
                try:
                    os.kill(int(pid), signal.SIGKILL)
                except (ProcessLookupError, ValueError):
                    pass
            time.sleep(0.05)

    # ------------------------------------------------------------ stop

    def stop(self) -> None:
        """Kills what runs in each namespace made here, then munged by its
        process id, then deletes the namespaces. A namespace whose processes
        outlive SIGKILL is kept, where `ip netns` shows it, and named in a
        ClusterError. Safe to call twice."""
        stuck: dict[str, str] = {}
        for ns in reversed(self.namespaces):
            try:
                self.kill_namespace(ns)
            except ClusterError as e:
                stuck[ns] = str(e)
        for name in list(self.daemons):
            d = self.daemons[name]
            if d.process.poll() is None:
                d.process.kill()
            self.forget(name)
        for ns in reversed(self.namespaces):
            if ns not in stuck:
                subprocess.run(["ip", "netns", "delete", ns], capture_output=True)
        self.namespaces = list(stuck)
        atexit.unregister(self.stop)
        if stuck:
            raise ClusterError("; ".join(stuck.values()))
