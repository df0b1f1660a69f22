// Whether the sound chain's stages are worth threads of their own. Threads let a
// render run ahead of the machine on other cores, and cost CPU time for it (blocks
// handed from core to core, threads woken and put to sleep): they pay only where
// there are cores to spare. Where the process may use one core alone (its affinity),
// or the cores it may use are already busy (a folder converted a process a file, as
// many at once as there are cores), the stages run on the machine's thread instead.
// Decided once, at the start; either way the samples are the same.
#pragma once

namespace platform {

// With `allowed` cores for the process and `others` tasks ready to run besides
// the asking one: whether one core at least is left beside the machine's thread.
bool threads_pay(int allowed, int others);

// The same, from what the operating system says now: the process's affinity and the
// tasks ready to run (the fourth field of /proc/loadavg, the asking thread among them).
// Where either cannot be read, threads are taken to pay, as on an idle machine.
bool threads_pay_here();

// The cores left beside the asking thread, from the same: the cores allowed less the
// tasks ready to run (at least 0); where the load cannot be read, the cores allowed
// less one; 0 where neither can.
int spare_cores_here();

}  // namespace platform
