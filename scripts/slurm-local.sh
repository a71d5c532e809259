#!/usr/bin/env bash
# Starts a one-machine Slurm cluster (munge, controller and compute node on this host, with a private key,
# configuration, sockets, ports and state in a temporary folder), runs a sharded comparison of two complete
# H. pylori genomes (G27 cut into a draft assembly of 8600-letter records, against Gambia94/24; from the
# Debian package ragout-examples) through Snakemake's Slurm submission (workflow/profiles/slurm), runs the
# same workflow on the local cores and tarvik once, prints the three wall times, checks that both merged
# outputs are the output of the one run, and stops the daemons it started.
# Use: scripts/slurm-local.sh [shards]     (default 8; TARVIK=path of the binary, default build/release/tarvik;
#      FIRST=, SECOND= another pair; SLURM_LOCAL_CPUS= the node's processors, default 4)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
tarvik=${TARVIK:-$root/build/release/tarvik}
shards=${1:-8}
cpus=${SLURM_LOCAL_CPUS:-4}
[ -x "$tarvik" ] || { echo "slurm-local: no tarvik binary at $tarvik (make release first)" >&2; exit 1; }
for tool in munged slurmctld slurmd sbatch sinfo snakemake; do
    command -v "$tool" >/dev/null || { echo "slurm-local: $tool is missing (apt-get install slurm-wlm munge snakemake)" >&2; exit 1; }
done
hp=/usr/share/doc/ragout/examples/H.Pylori/references
if [ -z "${FIRST:-}" ] && [ ! -f "$hp/G27.fasta.gz" ]; then
    echo "slurm-local: no H. pylori genomes in $hp (scripts/deps.sh installs ragout-examples), or give FIRST= SECOND=" >&2
    exit 1
fi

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

# the pair, compared in shards through Slurm, in shards on the local cores, and in one run
run="$work/run"
mkdir -p "$run"
cd "$run"
if [ -n "${FIRST:-}" ]; then
    cp "$FIRST" first.fa
    cp "${SECOND:?give SECOND= with FIRST=}" second.fa
else
    gzip -dc "$hp/G27.fasta.gz" | awk '!/^>/ {s = s $0} END {for (i = 1; i <= length(s); i += 8600) printf ">G27_%d\n%s\n", n++, substr(s, i, 8600)}' > first.fa
    gzip -dc "$hp/Gambia94_24.fasta.gz" > second.fa
fi
echo "slurm-local: first.fa $(grep -c '>' first.fa) records, $(grep -v '>' first.fa | tr -d '\n' | wc -c) letters;" \
     "second.fa $(grep -c '>' second.fa) records, $(grep -v '>' second.fa | tr -d '\n' | wc -c) letters; $shards shards"
config=(first=first.fa second=second.fa shards="$shards" options="-d 2" tarvik="$tarvik")
start=$(date +%s%N)
snakemake --snakefile "$root/workflow/Snakefile" --profile "$root/workflow/profiles/slurm" \
    --config "${config[@]}" output=slurm.out > snakemake-slurm.log 2>&1 ||
    { tail -40 snakemake-slurm.log; echo "slurm-local: workflow failed" >&2; exit 1; }
slurm_s=$(( $(date +%s%N) - start ))
grep -E 'submitted with SLURM jobid|steps \(100%\) done' snakemake-slurm.log | sed 's/^/  /' | head -40
start=$(date +%s%N)
snakemake --snakefile "$root/workflow/Snakefile" --profile "$root/workflow/profiles/local" --cores "$cpus" \
    --config "${config[@]}" output=local.out > snakemake-local.log 2>&1 ||
    { tail -40 snakemake-local.log; echo "slurm-local: local workflow failed" >&2; exit 1; }
local_s=$(( $(date +%s%N) - start ))
start=$(date +%s%N)
"$tarvik" -d 2 --threads "$cpus" first.fa second.fa > single.out 2> single.err
single_s=$(( $(date +%s%N) - start ))
awk -v a="$slurm_s" -v b="$local_s" -v c="$single_s" -v k="$shards" -v n="$cpus" 'BEGIN {
    printf "slurm-local: wall times: Slurm %.1f s (%d shards, a node of %d processors), local %.1f s (%d shards, --cores %d), one run %.1f s (--threads %d)\n", a / 1e9, k, n, b / 1e9, k, n, c / 1e9, n }'
for out in slurm.out local.out; do
    if cmp -s single.out "$out"; then
        echo "slurm-local: $out ($(wc -l < "$out") lines) is identical to one run"
    else
        echo "slurm-local: $out differs from one run" >&2
        exit 1
    fi
done
