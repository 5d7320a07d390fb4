"""Where the servers of this test run are: the folder that `db_servers.sh start-run BASE` made.

It is BASE/ctest-<pid of the ctest above us>, or BASE/by-hand when no ctest runs us.
"""
import os


def run_dir(base):
    pid = os.getpid()
    while pid > 1:
        try:
            with open(f"/proc/{pid}/comm") as f:
                if f.read().strip() == "ctest":
                    return os.path.join(base, f"ctest-{pid}")
            with open(f"/proc/{pid}/stat") as f:
                pid = int(f.read().rsplit(")", 1)[1].split()[1])
        except (OSError, ValueError, IndexError):
            break
    return os.path.join(base, "by-hand")


def load_servers(base):
    """The settings of this run's servers (PG_PORT, MY_PORT, ...) from its servers.env."""
    env_file = os.path.join(run_dir(base), "servers.env")
    with open(env_file) as f:
        return dict(line.strip().split("=", 1) for line in f if "=" in line)
