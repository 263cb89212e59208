#include "desktop/certificates/CertificateVault.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string_view>

#include <fcntl.h>
#include <openssl/pem.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/Constants.h"
#include "common/Error.h"
#include "common/FileDescriptor.h"
#include "common/SettingsDirectory.h"
#include "common/UserAccount.h"
#include "desktop/certificates/CertificateConstants.h"
#include "desktop/certificates/CertificateFactory.h"
#include "desktop/certificates/OpenSslProviders.h"
#include "desktop/certificates/VaultFormat.h"
#include "desktop/certificates/VaultPassword.h"

namespace pellora
{
namespace
{
using namespace certificates;
namespace fs = std::filesystem;

constexpr mode_t kPublicFileMode = 0644;

std::string FileLayerError(std::string_view action, const std::string& path, int error)
{
    return "Unable to " + std::string(action) + " file \"" + path + "\": " + std::strerror(error);
}

// Opens a file for writing, creating or truncating it. A symbolic link at the
// name is not followed: under sudo the directory belongs to the user, and a
// link there must not make root overwrite another file.
FileDescriptor CreateForWriting(const std::string& path, mode_t mode)
{
    FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode));
    if (fd.IsValid()) {
        // An existing file keeps its old mode through O_CREAT; set it explicitly.
        ::fchmod(fd.Get(), mode);
    }
    return fd;
}

bool WriteCertificatePem(const std::string& path, X509* certificate)
{
    const openssl::BioPtr pem(BIO_new(BIO_s_mem()));
    if (!pem || PEM_write_bio_X509(pem.get(), certificate) != 1) {
        return false;
    }
    char* data = nullptr;
    const long length = BIO_get_mem_data(pem.get(), &data);
    const FileDescriptor fd = CreateForWriting(path, kPublicFileMode);
    return fd.IsValid() && length > 0 && WriteAll(fd.Get(), std::string_view(data, static_cast<std::size_t>(length)));
}

// The whole content of a regular file; empty when it cannot be opened or read.
// A directory or other special entry at the name cannot be read as a vault.
std::optional<std::string> ReadRegularFile(const std::string& path, int& error)
{
    const FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat status
    {
    };
    if (!fd.IsValid() || ::fstat(fd.Get(), &status) != 0) {
        error = errno;
        return std::nullopt;
    }
    if (!S_ISREG(status.st_mode)) {
        error = S_ISDIR(status.st_mode) ? EISDIR : EINVAL;
        return std::nullopt;
    }
    std::string content;
    char buffer[16384];
    for (;;) {
        const ssize_t count = ::read(fd.Get(), buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0) {
            error = errno;
            return std::nullopt;
        }
        if (count == 0) {
            return content;
        }
        content.append(buffer, static_cast<std::size_t>(count));
    }
}

std::optional<CertificateStore> LoadVault(const std::string& bytes)
{
    std::optional<CertificateStore> store = DecodeVault(bytes, GetVaultPassword());
    // Callers take index 0 as the authority and index 1 as the server: a
    // vault of any other shape is as useless as a damaged one.
    if (store && store->Count() != 2) {
        store.reset();
    }
    return store;
}

// Moves a vault that does not load out of the way without losing it. An
// empty file holds nothing to keep, and once every name is taken the file is
// dropped as before.
void SetAsideUnreadableVault(const std::string& vaultFile, bool empty)
{
    std::error_code ignored;
    if (!empty) {
        for (int number = 1; number <= kMaxKeptUnreadableVaults; ++number) {
            const std::string kept = vaultFile + std::string(kUnreadableVaultSuffix) + std::to_string(number);
            if (!fs::exists(fs::symlink_status(kept, ignored)) && ::rename(vaultFile.c_str(), kept.c_str()) == 0) {
                return;
            }
        }
    }
    fs::remove(vaultFile, ignored);
}

void CreateVaultDirectory(const std::string& directory)
{
    // Failures show up when vault.db is created, so they are not reported here.
    const fs::path withoutSlash = fs::path(directory).parent_path();
    MakeSettingsDirectory(withoutSlash.parent_path(), MissingParents::Make);
    ::mkdir(directory.c_str(), kVaultDirectoryMode);
    ::chmod(directory.c_str(), kVaultDirectoryMode);
}
}  // namespace

VaultPaths GetVaultPaths(const std::string& homeDirectory)
{
    VaultPaths paths;
    paths.Directory = homeDirectory + std::string(constants::kSettingsSubdirectory) + std::string(kVaultSubdirectory);
    paths.VaultFile = paths.Directory + std::string(kVaultFileName);
    paths.AuthorityCopy = paths.Directory + std::string(kAuthorityCopyFileName);
    return paths;
}

VaultPaths GetVaultPaths()
{
    return GetVaultPaths(GetUserHomeDir());
}

void CreateCertificateVault(CalendarDate today)
{
    LoadOpenSslProviders();
    const VaultPaths paths = GetVaultPaths();
    CreateVaultDirectory(paths.Directory);

    // Truncated first: if anything below fails, the empty vault.db makes the
    // next open create the vault again.
    const FileDescriptor vault = CreateForWriting(paths.VaultFile, kVaultFileMode);
    if (!vault.IsValid()) {
        throw Error(FileLayerError("create", paths.VaultFile, errno));
    }

    CertificateWithKey authority = CreateCACertificate(today);
    CertificateWithKey server = CreateServerCertificate(authority, today);
    if (!WriteCertificatePem(paths.AuthorityCopy, authority.Certificate.get())) {
        throw Error(std::string(kCannotWriteAuthorityCopy));
    }

    CertificateStore store;
    store.Add(std::move(authority));
    store.Add(std::move(server));
    std::string content;
    try {
        content = EncodeVault(store, GetVaultPassword());
    } catch (const Error&) {
        throw Error(std::string(kCannotWriteVault));
    }
    if (!WriteAll(vault.Get(), content)) {
        throw Error(std::string(kCannotWriteVault));
    }

    if (IsRunningElevated()) {
        ChangeOwner(GetSettingsDirectory().string(), GetRealUserName(), true);
    }
}

CertificateStore OpenCertificateVault(CalendarDate today)
{
    LoadOpenSslProviders();
    const VaultPaths paths = GetVaultPaths();
    std::error_code ignored;
    if (!fs::exists(paths.VaultFile, ignored)) {
        CreateCertificateVault(today);
    }

    int error = 0;
    std::optional<std::string> content = ReadRegularFile(paths.VaultFile, error);
    if (!content) {
        throw Error(std::string(kCannotOpenVault));
    }

    std::optional<CertificateStore> store = LoadVault(*content);
    if (!store) {
        // Empty, damaged or sealed with another password: start over with new keys.
        SetAsideUnreadableVault(paths.VaultFile, content->empty());
        fs::remove(paths.AuthorityCopy, ignored);
        CreateCertificateVault(today);
        content = ReadRegularFile(paths.VaultFile, error);
        if (!content) {
            throw Error(FileLayerError("open", paths.VaultFile, error));
        }
        store = LoadVault(*content);
        if (!store) {
            throw Error(std::string(kCannotRecreateVault));
        }
    }

    if (!fs::exists(paths.AuthorityCopy, ignored)) {
        // The vault is what counts; a copy that cannot be written is no reason to stop.
        WriteCertificatePem(paths.AuthorityCopy, store->Item(0).Certificate.get());
        if (IsRunningElevated()) {
            ChangeOwner(paths.AuthorityCopy, GetRealUserName(), false);
        }
    }
    return std::move(*store);
}

CertificateStore OpenServerCertificateStore(CalendarDate today)
{
    CertificateStore store = OpenCertificateVault(today);
    store.Remove(0);
    return store;
}
}  // namespace pellora
