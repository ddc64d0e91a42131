/*
 * Makes the certificates and keys the TLS tests use, and holds the file and shell helpers the
 * tests share. The constructor creates a private temporary folder, writes the openssl script there
 * as make.sh and runs it with bash in that folder, keeping the combined output as the log. The
 * destructor removes the folder and all in it. The script runs under set -e, so the first failing
 * step ends it with a nonzero status and ok() is false.
 */
#include "exporter/server/test_certificates.h"

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace pexu::exporter {
namespace {

// The commands that make the files, run in the folder.
constexpr char kMakeCertificates[] = R"script(set -e
newkey="-newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes"
ca() {  # NAME: a self-signed CA
  openssl req -x509 $newkey -days 2 -subj "/CN=$1" -keyout "$1.key" -out "$1.crt"
}
signed() {  # NAME CN CA EXTENSIONS: a certificate the CA signs
  openssl req -new $newkey -subj "/CN=$2" -keyout "$1.key" -out "$1.csr"
  printf '%b' "$4" > "$1.ext"
  openssl x509 -req -in "$1.csr" -CA "$3.crt" -CAkey "$3.key" -set_serial "$((RANDOM + 1))" -days 2 \
    -extfile "$1.ext" -out "$1.crt"
}
ca ca
ca other-ca
signed server localhost ca \
  'subjectAltName=DNS:localhost,IP:127.0.0.1,IP:127.28.0.1\nextendedKeyUsage=serverAuth\n'
signed client scraper ca 'extendedKeyUsage=clientAuth\n'
signed other-client intruder other-ca 'extendedKeyUsage=clientAuth\n'
openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out stray.key
chmod 0600 ./*.key
)script";

}  // namespace

TestCertificates::TestCertificates() : folder_(MakeTempFolder("certificates")) {
  WriteFile(Path("make.sh"), kMakeCertificates);
  ok_ = RunCommand("cd '" + folder_ + "' && bash make.sh", &log_) == 0;
}

TestCertificates::~TestCertificates() {
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

std::string FileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string WriteFile(const std::string& path, const std::string& text, unsigned mode) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  chmod(path.c_str(), mode);
  return path;
}

std::string MakeTempFolder(const std::string& what) {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/pexu-" + what + "-XXXXXX";
  // mkdtemp replaces the six X's in place with a unique suffix and creates the folder with mode
  // 0700; when it fails the empty path is returned.
  if (!mkdtemp(pattern.data())) return "";
  return pattern;
}

int RunCommand(const std::string& command, std::string* output) {
  output->clear();
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return -1;
  char buffer[512];
  while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) output->append(buffer, n);
  const int status = pclose(pipe);
  // pclose gives the raw wait status: a normal exit yields its code, and a death by signal yields
  // -1, the same as a failed popen.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace pexu::exporter
