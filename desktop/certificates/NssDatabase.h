#pragma once

#include <string>
#include <string_view>

namespace pellora
{
// The kinds of NSS certificate database a directory can hold.
enum class NssDatabaseFormat
{
    Legacy = 0,  // cert8.db and key3.db (Berkeley DB)
    Sql = 1,     // cert9.db and key4.db (SQLite); wins when both pairs are present
    None = 2,    // neither pair complete
};

// Which database the directory holds. Only the presence of the two files of a
// pair counts, not their content.
NssDatabaseFormat GetNSSDatabaseFormat(const std::string& directory);

// The file names of a database, each beginning with "/" to be appended to the
// directory. Only for Legacy and Sql.
struct NssDatabaseFiles
{
    std::string_view Certificates;
    std::string_view Keys;
};
NssDatabaseFiles GetNssDatabaseFiles(NssDatabaseFormat format);

// The database argument certutil takes: "sql:" or "dbm:" followed by the
// directory. The prefix must be explicit for legacy databases: given a plain
// directory, today's certutil adds an SQL database beside the legacy files and
// leaves those unchanged.
std::string GetNssDatabaseArgument(const std::string& directory, NssDatabaseFormat format);
}  // namespace pellora
