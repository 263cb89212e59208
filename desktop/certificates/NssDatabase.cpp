/*
 * Tells which kind of NSS database a directory holds by looking for a complete pair of files, and
 * builds the matching file names and certutil argument.
 */
#include "desktop/certificates/NssDatabase.h"

#include <filesystem>

#include "desktop/certificates/CertificateConstants.h"

namespace pellora
{
namespace
{
using namespace certificates;

// Any entry of that name counts, whatever kind of file it is.
bool EntryExists(const std::string& path)
{
    std::error_code ignored;
    // symlink_status does not follow links, so a dangling link counts as present. A path whose
    // status cannot be read counts as absent.
    return std::filesystem::exists(std::filesystem::symlink_status(path, ignored));
}

bool HasPair(const std::string& directory, NssDatabaseFiles files)
{
    return EntryExists(directory + std::string(files.Certificates)) && EntryExists(directory + std::string(files.Keys));
}
}  // namespace

NssDatabaseFiles GetNssDatabaseFiles(NssDatabaseFormat format)
{
    if (format == NssDatabaseFormat::Legacy) {
        return {kLegacyCertificateFile, kLegacyKeyFile};
    }
    return {kSqlCertificateFile, kSqlKeyFile};
}

NssDatabaseFormat GetNSSDatabaseFormat(const std::string& directory)
{
    // A lone cert9.db is not a pair: beside a complete cert8.db and key3.db the answer is still
    // Legacy.
    if (HasPair(directory, GetNssDatabaseFiles(NssDatabaseFormat::Sql))) {
        return NssDatabaseFormat::Sql;
    }
    if (HasPair(directory, GetNssDatabaseFiles(NssDatabaseFormat::Legacy))) {
        return NssDatabaseFormat::Legacy;
    }
    return NssDatabaseFormat::None;
}

std::string GetNssDatabaseArgument(const std::string& directory, NssDatabaseFormat format)
{
    // None takes the SQL prefix too, as only Legacy is told apart.
    const std::string_view prefix = format == NssDatabaseFormat::Legacy ? kLegacyDatabasePrefix : kSqlDatabasePrefix;
    return std::string(prefix) + directory;
}
}  // namespace pellora
