// The key pair behind the signatures in the minisign and manifest corpora: its public key file and the
// bytes it signed. The secret key was thrown away after signing.
#pragma once

#include <string_view>

namespace quillon::fuzzing {

inline constexpr std::string_view kReleasePublicKeyFile =
    "untrusted comment: minisign public key BD294F8C5829C551\n"
    "RWRRxSlYjE8pvQJxqEHnehbAvm6rcOU9UK7unScrVUDKELd8I7DKQP3z\n";

inline constexpr std::string_view kSignedBytes = "quillon 0.2.0 linux-x86_64\n";

// A prehashed ("ED") signature of kSignedBytes by that key.
inline constexpr std::string_view kReleaseSignatureFile =
    "untrusted comment: signature from minisign secret key\n"
    "RURRxSlYjE8pvTIgu09UfUMUJknP5ZT2IbLM1HlPT4JwsbypBofw3nyNQnBX/B9YuVNab/xxwArywGfm5uu9RMl//9gULORrYQE=\n"
    "trusted comment: timestamp:1750000000 file:quillon\n"
    "VWV0wk0VXhum2nq+ieKmny7nas7SR6x9yGzKWGb1itZWpleIGhOH5pLTCKRi7cubRK/UGMpuF7Mf8oBgpFXxBA==\n";

}  // namespace quillon::fuzzing
