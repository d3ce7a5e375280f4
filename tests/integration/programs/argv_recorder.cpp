// Stands in for the program at a login: records which file was started and
// with which arguments, so a test can see exactly what a launcher ran.
// Writes the running file's path, then each argument, each ended by a NUL,
// to a temporary beside the file named by VELM_ARGV_RECORD and renames it
// there, so the record appears whole.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    const char* target = std::getenv("VELM_ARGV_RECORD");
    if (!target) return 2;
    std::string record;
    char link[8192];
    const ssize_t length = ::readlink("/proc/self/exe", link, sizeof link);
    if (length < 0) return 3;
    record.append(link, static_cast<std::size_t>(length));
    record.push_back('\0');
    for (int i = 1; i < argc; ++i) {
        record += argv[i];
        record.push_back('\0');
    }
    const std::string temporary = std::string(target) + ".part";
    std::FILE* out = std::fopen(temporary.c_str(), "wb");
    if (!out) return 4;
    const bool written = std::fwrite(record.data(), 1, record.size(), out) == record.size();
    if (std::fclose(out) != 0 || !written) return 5;
    return std::rename(temporary.c_str(), target) == 0 ? 0 : 6;
}
