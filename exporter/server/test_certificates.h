#ifndef PEXU_EXPORTER_SERVER_TEST_CERTIFICATES_H_
#define PEXU_EXPORTER_SERVER_TEST_CERTIFICATES_H_

// Certificates and keys for the tests, made by the openssl command in a
// temporary folder of their own.

#include <gtest/gtest.h>

#include <string>

namespace pexu::exporter {

/// In a fresh folder, removed with this object: "ca.crt" and the server's
/// "server.crt" and "server.key" it signs (for localhost, 127.0.0.1 and
/// 127.28.0.1), with "client.crt" and "client.key" it signs for a client;
/// "other-ca.crt" with "other-client.crt" and "other-client.key", a client
/// of another CA; "stray.key", a key no certificate has. Keys have mode 0600.
class TestCertificates {
 public:
  TestCertificates();
  ~TestCertificates();
  TestCertificates(const TestCertificates&) = delete;
  TestCertificates& operator=(const TestCertificates&) = delete;

  /// Whether openssl made them all; when not, `log()` says why.
  bool ok() const { return ok_; }
  const std::string& log() const { return log_; }

  const std::string& folder() const { return folder_; }
  std::string Path(const std::string& name) const { return folder_ + "/" + name; }

 private:
  std::string folder_;
  bool ok_ = false;
  std::string log_;
};

/// A test suite whose tests share one set of certificates, made once for
/// the suite.
class CertificatesTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { certificates_ = new TestCertificates(); }
  static void TearDownTestSuite() {
    delete certificates_;
    certificates_ = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(certificates_->ok()) << certificates_->log(); }

  static inline TestCertificates* certificates_ = nullptr;
};

/// The whole text of a file; "" when it cannot be read.
std::string FileText(const std::string& path);

/// Writes a file with the mode; returns its path.
std::string WriteFile(const std::string& path, const std::string& text, unsigned mode = 0600);

/// A fresh temporary folder named after `what`.
std::string MakeTempFolder(const std::string& what);

/// Runs a shell command with its output into `output`; its exit status.
int RunCommand(const std::string& command, std::string* output);

}  // namespace pexu::exporter

#endif  // PEXU_EXPORTER_SERVER_TEST_CERTIFICATES_H_
