#pragma once

#include <string>

namespace pellora
{
class StopSignal;

// Whether the database (certutil's argument, "sql:" or "dbm:" and the
// directory) already holds the authority of the PEM text under its nickname,
// exactly once and trusted "C,,". Only reads: two quick certutil listings,
// each ended after a time limit or at the stop request, which then counts as
// "not held". An entry of an earlier vault's authority is not held either.
bool HoldsAuthority(const std::string& certutilPath, const std::string& databaseArgument,
                    const std::string& authorityPem, const StopSignal* stop = nullptr);
}  // namespace pellora
