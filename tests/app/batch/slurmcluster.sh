#!/bin/bash
# Runs a command on a one-node SLURM cluster started for it, as root and
# without systemd, and stops every daemon it started again, also when the
# command or the start fails.
#   slurmcluster.sh DIR COMMAND [ARGUMENTS...]
# DIR (made if missing; all its parents must be 0755, as munged wants) holds
# the cluster's keys, sockets, state and logs. The command runs with
# SLURM_CONF set. Exit status: the command's, or 77 when SLURM or munge is
# not installed or the user is not root.
set -u
[ $# -ge 2 ] || { echo "usage: $0 DIR COMMAND..." >&2; exit 2; }
dir=$1
shift
for tool in munged mungekey slurmctld slurmd sbatch sinfo; do
    command -v "$tool" >/dev/null 2>&1 || PATH=$PATH:/usr/sbin
    command -v "$tool" >/dev/null 2>&1 || { echo "SKIP: $tool is not installed"; exit 77; }
done
[ "$(id -u)" -eq 0 ] || { echo "SKIP: starting the daemons needs root"; exit 77; }

mkdir -p "$dir"/munge "$dir"/state "$dir"/spool || exit 1
chmod 0755 "$dir" "$dir"/munge || exit 1
pids=()
stop() {
    # The command first, then the daemons in reverse order of their start;
    # each is waited for.
    local i
    for ((i = ${#pids[@]} - 1; i >= 0; --i)); do
        kill "${pids[i]}" 2>/dev/null
        wait "${pids[i]}" 2>/dev/null
    done
    pids=()
}
trap stop EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
fail() {
    echo "slurmcluster: $*" >&2
    for log in "$dir"/*.log "$dir"/*.out; do
        [ -f "$log" ] && { echo "--- $log" >&2; tail -n 20 "$log" >&2; }
    done
    exit 1
}

mungekey --create --keyfile="$dir/munge/munge.key" --force >/dev/null 2>&1 || fail "mungekey failed"
munged --foreground --force --key-file="$dir/munge/munge.key" --socket="$dir/munge/socket" \
    --pid-file="$dir/munge/munged.pid" --log-file="$dir/munged.log" --seed-file="$dir/munge/seed" \
    >"$dir/munged.out" 2>&1 &
pids+=($!)
for _ in $(seq 100); do
    [ -S "$dir/munge/socket" ] && break
    sleep 0.1
done
[ -S "$dir/munge/socket" ] || fail "munged did not start"

host=$(hostname -s)
# Two ports no one else on the machine is likely to use at the same time.
port=$((20000 + $$ % 20000))
node=$(slurmd -C | head -n 1)
cat > "$dir/slurm.conf" <<CONF
ClusterName=stirgramtest
SlurmctldHost=$host
SlurmctldPort=$port
SlurmdPort=$((port + 1))
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$dir/munge/socket
StateSaveLocation=$dir/state
SlurmdSpoolDir=$dir/spool
SlurmctldPidFile=$dir/slurmctld.pid
SlurmdPidFile=$dir/slurmd.pid
SlurmctldLogFile=$dir/slurmctld.log
SlurmdLogFile=$dir/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
MailProg=/bin/true
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
SchedulerType=sched/builtin
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
ReturnToService=2
EnforcePartLimits=ALL
$node State=UNKNOWN
PartitionName=test Nodes=ALL Default=YES MaxTime=INFINITE State=UP
CONF
export SLURM_CONF=$dir/slurm.conf

slurmctld -D -c -i >"$dir/slurmctld.out" 2>&1 &
pids+=($!)
slurmd -D >"$dir/slurmd.out" 2>&1 &
pids+=($!)
state=""
for _ in $(seq 300); do
    state=$(sinfo -h -o %T 2>/dev/null)
    [ "$state" = idle ] && break
    sleep 0.1
done
[ "$state" = idle ] || fail "the node is '$state', not idle"

# In the background, so that a signal stops it and the daemons at once
# rather than after it.
"$@" &
pids+=($!)
wait "${pids[-1]}"
