#pragma once

namespace pellora
{
class ClientJob;
class ClientJobGroup;
class SchedulerClient;

// Resolves a decoded job's target against the printer list, right after
// decoding and before the site is asked, then raises the error decoding kept
// (see ClientJob):
// - Default: the system default printer becomes the job's (index -1); throws
//   the scheduler client's Error when there is none ("No printers defined!",
//   "Unable to set default printer!"), or when the scheduler stays silent.
// - Installed: the scheduler is asked for the name, byte for byte (one
//   printer, not the list); the job becomes invalid when it is not installed.
// - Every other kind needs no printer list: the Dialog target is resolved by
//   the user just before printing.
// An invalid job is left alone.
// Any thread, with a scheduler client of that thread's.
void ResolveTarget(ClientJob& job, SchedulerClient& scheduler);

// Resolves every member in order; the first member that throws ends it, so
// the whole group is cancelled. The default printer and each distinct printer
// name are asked for once for the whole group; a group naming several
// printers reads the scheduler's printer list once instead, where only its
// queues count as installed.
void ResolveTargets(ClientJobGroup& group, SchedulerClient& scheduler);
}  // namespace pellora
