#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <zlib.h>

// A zip archive of one deflated entry that unpacks to a great many zero bytes
// while the archive itself stays small ("zip bomb"), built in well under a
// second: one block of compressed zeros that ends in a full flush (so the next
// one needs nothing before it) is repeated, then the stream is ended.
// Header-only; the test that uses it links zlib.
namespace pellora::test
{
namespace zip_bomb_detail
{
inline void AppendLittleEndian(std::string& bytes, std::uint64_t value, int size)
{
    for (int i = 0; i < size; ++i) {
        bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xFFU));
    }
}

// Raw deflate of the input, ended with the flush mode.
inline std::string Deflate(z_stream& stream, const std::string& input, int flush)
{
    std::string output(input.size() + 1024, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
    stream.avail_in = static_cast<uInt>(input.size());
    stream.next_out = reinterpret_cast<Bytef*>(output.data());
    stream.avail_out = static_cast<uInt>(output.size());
    const int result = deflate(&stream, flush);
    if (result != Z_OK && result != Z_STREAM_END) {
        throw std::runtime_error("deflate failed");
    }
    output.resize(output.size() - stream.avail_out);
    return output;
}
}  // namespace zip_bomb_detail

// `megabytes` MiB of zeros in the entry `name`. The sizes in the headers are
// true; the CRC is left 0, so an unpacker that reads to the end fails there.
inline std::string BuildZipBomb(const std::string& name, std::uint32_t megabytes)
{
    using zip_bomb_detail::AppendLittleEndian;
    z_stream stream{};
    constexpr int kRawDeflate = -15;
    constexpr int kMemoryLevel = 8;
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, kRawDeflate, kMemoryLevel, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::runtime_error("deflateInit2 failed");
    }
    const std::string block = zip_bomb_detail::Deflate(stream, std::string(std::size_t{1} << 20U, '\0'), Z_FULL_FLUSH);
    const std::string end = zip_bomb_detail::Deflate(stream, std::string(), Z_FINISH);
    deflateEnd(&stream);

    std::string data;
    data.reserve(block.size() * megabytes + end.size());
    for (std::uint32_t i = 0; i < megabytes; ++i) {
        data += block;
    }
    data += end;
    const std::uint64_t size = std::uint64_t{megabytes} << 20U;
    if (size > 0xFFFFFFFFU) {
        throw std::runtime_error("a bomb this large needs zip64");
    }

    // Version 2.0, no flags, deflate, no time, CRC 0, sizes, name length, no extra.
    const auto common = [&](std::string& bytes) {
        AppendLittleEndian(bytes, 20, 2);
        AppendLittleEndian(bytes, 0, 2);
        AppendLittleEndian(bytes, 8, 2);
        AppendLittleEndian(bytes, 0, 4);
        AppendLittleEndian(bytes, 0, 4);
        AppendLittleEndian(bytes, data.size(), 4);
        AppendLittleEndian(bytes, size, 4);
        AppendLittleEndian(bytes, name.size(), 2);
        AppendLittleEndian(bytes, 0, 2);
    };
    std::string archive("PK\x03\x04", 4);
    common(archive);
    archive += name;
    archive += data;

    const std::uint64_t directoryOffset = archive.size();
    std::string directory("PK\x01\x02", 4);
    AppendLittleEndian(directory, 20, 2);  // made by
    common(directory);
    AppendLittleEndian(directory, 0, 2);  // comment
    AppendLittleEndian(directory, 0, 2);  // disk
    AppendLittleEndian(directory, 0, 2);  // internal attributes
    AppendLittleEndian(directory, 0, 4);  // external attributes
    AppendLittleEndian(directory, 0, 4);  // local header offset
    directory += name;
    archive += directory;

    archive += std::string("PK\x05\x06", 4);
    AppendLittleEndian(archive, 0, 4);  // disks
    AppendLittleEndian(archive, 1, 2);
    AppendLittleEndian(archive, 1, 2);
    AppendLittleEndian(archive, directory.size(), 4);
    AppendLittleEndian(archive, directoryOffset, 4);
    AppendLittleEndian(archive, 0, 2);  // comment
    return archive;
}
}  // namespace pellora::test
