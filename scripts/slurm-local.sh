#!/usr/bin/env bash
# Starts a one-machine Slurm cluster (munge, controller and compute node on this host, with a private key,
# configuration, sockets, ports and state in a temporary folder), runs the sharded example of the workflow
# through Snakemake's Slurm submission (workflow/profiles/slurm), checks that the merged output is the output
# of one run, and stops the daemons it started.
# Use: scripts/slurm-local.sh [shards]     (TARVIK=path of the binary, default build/release/tarvik)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
tarvik=${TARVIK:-$root/build/release/tarvik}
shards=${1:-2}
cpus=${SLURM_LOCAL_CPUS:-4}
[ -x "$tarvik" ] || { echo "slurm-local: no tarvik binary at $tarvik (make release first)" >&2; exit 1; }
for tool in munged slurmctld slurmd sbatch sinfo snakemake; do
    command -v "$tool" >/dev/null || { echo "slurm-local: $tool is missing (scripts/deps.sh, slurm-wlm, munge)" >&2; exit 1; }
done

work=$(mktemp -d /tmp/tarvik-slurm.XXXXXX)
chmod 700 "$work"
host=$(hostname -s)
pids=()
stop() {
    for pid_file in "$work/slurmd.pid" "$work/slurmctld.pid" "$work/munged.pid"; do
        if [ -s "$pid_file" ]; then
            kill "$(cat "$pid_file")" 2>/dev/null || true
        fi
    done
    sleep 1
    echo "slurm-local: daemons stopped; logs and state in $work"
}
trap stop EXIT

# munge with its own key and socket
dd if=/dev/urandom of="$work/munge.key" bs=1024 count=1 status=none
chmod 400 "$work/munge.key"
munged --force --socket="$work/munge.sock" --key-file="$work/munge.key" --pid-file="$work/munged.pid" \
    --log-file="$work/munged.log" --seed-file="$work/munged.seed"

mkdir -p "$work/state" "$work/spool"
cat > "$work/slurm.conf" <<CONF
ClusterName=tarviklocal
SlurmctldHost=$host
SlurmctldPort=16817
SlurmdPort=16818
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$work/munge.sock
SlurmUser=root
SlurmdUser=root
StateSaveLocation=$work/state
SlurmdSpoolDir=$work/spool
SlurmctldPidFile=$work/slurmctld.pid
SlurmdPidFile=$work/slurmd.pid
SlurmctldLogFile=$work/slurmctld.log
SlurmdLogFile=$work/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SchedulerType=sched/backfill
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
MpiDefault=none
ReturnToService=2
MinJobAge=600
NodeName=$host CPUs=$cpus RealMemory=8000 State=UNKNOWN
PartitionName=local Nodes=$host Default=YES MaxTime=INFINITE State=UP
CONF
export SLURM_CONF="$work/slurm.conf"
export USER=${USER:-$(id -un)}  # Snakemake's Slurm submission reads it
slurmctld -c -f "$SLURM_CONF"
slurmd -f "$SLURM_CONF"
for _ in $(seq 30); do
    if sinfo -h -o '%t' 2>/dev/null | grep -q idle; then break; fi
    sleep 1
done
echo "slurm-local: cluster up"
sinfo

# the sharded example: the bundled pair, in shards, one Slurm job per step
run="$work/run"
mkdir -p "$run"
cp "$root/examples/first.fa" "$root/examples/second.fa" "$run/"
cd "$run"
start=$(date +%s)
snakemake --snakefile "$root/workflow/Snakefile" --profile "$root/workflow/profiles/slurm" \
    --config first=first.fa second=second.fa shards="$shards" options="-d 2" output=merged.out \
    tarvik="$tarvik" > snakemake.log 2>&1 || { tail -40 snakemake.log; echo "slurm-local: workflow failed" >&2; exit 1; }
echo "slurm-local: workflow done in $(( $(date +%s) - start )) s"
grep -E 'submitted with SLURM jobid|steps \(100%\) done' snakemake.log | sed 's/^/  /' | head -40
"$tarvik" -d 2 first.fa second.fa > single.out 2> single.err
if cmp -s single.out merged.out; then
    echo "slurm-local: merged.out ($(wc -l < merged.out) lines) is identical to one run"
else
    echo "slurm-local: merged.out differs from one run" >&2
    exit 1
fi
