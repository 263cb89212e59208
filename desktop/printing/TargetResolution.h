#pragma once

namespace pellora
{
class ClientJob;
class ClientJobGroup;
class PrinterLayer;

// Resolves a decoded job's target against the printer list, right after
// decoding and before the site is asked, then raises the error decoding kept
// (see ClientJob):
// - Default: the system default printer becomes the layer's current printer
//   and the job's (index -1); throws the printer layer's Error when there is
//   none ("No printers defined!", "Unable to set default printer!").
// - Installed: the scheduler is asked for the name, byte for byte (one
//   printer, not the list); the job becomes invalid when it is not installed.
//   Its position in the list is not looked up here.
// - Every other kind needs no printer list: the Dialog target is resolved by
//   the user just before printing.
// An invalid job is left alone.
void ResolveTarget(ClientJob& job, PrinterLayer& printers);

// Resolves every member in order; the first member that throws ends it, so
// the whole group is cancelled. The default printer and each distinct printer
// name are asked for once for the whole group.
void ResolveTargets(ClientJobGroup& group, PrinterLayer& printers);
}  // namespace pellora
