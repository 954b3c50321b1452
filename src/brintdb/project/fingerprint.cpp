#include "brintdb/project/fingerprint.hpp"

#include <algorithm>

#include "brintdb/project/paths.hpp"

namespace brintdb::fingerprint {

std::string compute(std::span<const PackageFile> files) {
    std::vector<const PackageFile*> kept = collect_source_files(files);
    std::stable_sort(kept.begin(), kept.end(),
                     [](const PackageFile* a, const PackageFile* b) { return a->first < b->first; });
    // Each content is preceded by its length, so bytes cannot move between
    // one file's end and the next file's path without changing the digest.
    std::string stream;
    for (const PackageFile* file : kept) {
        stream += file->first;
        stream += '\0';
        stream += std::to_string(file->second.size());
        stream += '\0';
        stream += file->second;
    }
    return paths::hex16(paths::fnv1a64(stream));
}

}  // namespace brintdb::fingerprint
