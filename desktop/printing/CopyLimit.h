#pragma once

namespace pellora
{
class ClientJob;

// Throws JobRefused when any file of the job (or its raw data) asks for more
// copies than the printing system prints of one job (9,999): refused whole,
// before anything of it prints.
void CheckCopyLimit(const ClientJob& job);
}  // namespace pellora
