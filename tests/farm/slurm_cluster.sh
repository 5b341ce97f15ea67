# A Slurm cluster of one controller and NODES compute daemons on 127.0.0.1, every file
# under one folder, for tests and benchmarks. Sourced; needs bash, root, munged, slurmctld
# and slurmd. The daemons run in the foreground of background jobs of this shell, so their
# process ids are known: cluster_stop ends those and nothing else.
#
#   cluster_start DIR [NODES]   returns 1 (with the cause in DIR/why) when it cannot start
#   cluster_stop                safe to call more than once, from a trap
# After cluster_start, SLURM_CONF names the generated slurm.conf.

cluster_pids=()

cluster_free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

cluster_stop() {
  local pid
  for pid in "${cluster_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${cluster_pids[@]}"; do
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  cluster_pids=()
}

cluster_start() {
  local dir=$1 nodes=${2:-1}
  local host
  host=$(hostname -s)
  mkdir -p "$dir/state" "$dir/munge"
  chmod 700 "$dir/munge"
  if [ "$(id -u)" -ne 0 ]; then echo "not root" >"$dir/why"; return 1; fi
  local program
  for program in munged slurmctld slurmd sbatch squeue scontrol python3; do
    command -v "$program" >/dev/null 2>&1 || PATH=$PATH:/usr/sbin
    command -v "$program" >/dev/null 2>&1 || { echo "$program is missing" >"$dir/why"; return 1; }
  done
  dd if=/dev/urandom of="$dir/munge/key" bs=1024 count=1 status=none
  chmod 400 "$dir/munge/key"
  munged --foreground --force --key-file="$dir/munge/key" --socket="$dir/munge/socket" \
    --pid-file="$dir/munge/pid" --seed-file="$dir/munge/seed" --log-file="$dir/munge/log" \
    >"$dir/munged.out" 2>&1 &
  cluster_pids+=($!)

  local ctld_port node_lines=""
  ctld_port=$(cluster_free_port)
  local n
  for n in $(seq "$nodes"); do
    node_lines+="NodeName=tw$n NodeHostname=$host NodeAddr=127.0.0.1 Port=$(cluster_free_port) CPUs=${CLUSTER_CPUS:-2} State=UNKNOWN"$'\n'
  done
  cat >"$dir/slurm.conf" <<CONF
ClusterName=tidewarp
SlurmctldHost=$host(127.0.0.1)
SlurmctldPort=$ctld_port
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$dir/munge/socket,cred_expire=${CLUSTER_CRED_EXPIRE:-5}
StateSaveLocation=$dir/state
SlurmdSpoolDir=$dir/spool-%n
SlurmctldPidFile=$dir/slurmctld.pid
SlurmdPidFile=$dir/slurmd-%n.pid
SlurmctldLogFile=$dir/slurmctld.log
SlurmdLogFile=$dir/slurmd-%n.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SchedulerType=sched/builtin
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
ReturnToService=2
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
MpiDefault=none
MinJobAge=300
InactiveLimit=0
KillWait=2
SchedulerParameters=sched_interval=1
MessageTimeout=5
$node_lines
PartitionName=farm Nodes=ALL Default=YES MaxTime=INFINITE State=UP
CONF
  export SLURM_CONF=$dir/slurm.conf
  for _ in $(seq 50); do [ -S "$dir/munge/socket" ] && break; sleep 0.1; done
  [ -S "$dir/munge/socket" ] || { echo "munged did not start: $(cat "$dir/munged.out")" >"$dir/why"; return 1; }
  slurmctld -D -i -f "$dir/slurm.conf" >"$dir/slurmctld.out" 2>&1 &
  cluster_pids+=($!)
  for n in $(seq "$nodes"); do
    slurmd -D -N "tw$n" -f "$dir/slurm.conf" >"$dir/slurmd-tw$n.out" 2>&1 &
    cluster_pids+=($!)
  done
  # Ready when every node is idle.
  for _ in $(seq 150); do
    if [ "$(sinfo -h -N -t idle -o %N 2>/dev/null | sort -u | wc -l)" -eq "$nodes" ]; then return 0; fi
    sleep 0.1
  done
  { echo "the cluster did not come up"; tail -n 5 "$dir"/*.log "$dir"/*.out; } >"$dir/why" 2>&1
  return 1
}
