#pragma once
#include <filesystem>

namespace hubsim {

struct TlsFiles {
  std::filesystem::path caCert;      // what clients trust (LUMIVANE_EXTRA_CA_FILE)
  std::filesystem::path serverCert;  // for 127.0.0.1 and localhost, signed by the CA
  std::filesystem::path serverKey;
};

// Creates a test CA and a server certificate in <state>/tls once; later calls reuse them.
TlsFiles ensureTestCa(const std::filesystem::path& stateDir);

}  // namespace hubsim
