#pragma once
// One real XMPP server for a whole suite of tests: prosody on loopback
// (ProsodyServer) with netbridge's account registered, made before the
// suite's first test, started again before each test (a test may stop or
// kill it) and ended after the last. Derive the suite's fixture from
// ProsodySuite<> (or ProsodySuite<::testing::TestWithParam<T>>); a fixture
// with a SetUp of its own calls ProsodySuite::SetUp() first. Every wait is
// bounded.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "tests/support/prosody_server.h"

namespace cv::test {

// netbridge's account; netbridge logs in as its resource "cvr", viewers as
// other resources of it.
inline constexpr const char* kXmppUser = "netbridge";
inline constexpr const char* kXmppPassword = "Xmpp-Pa55-never-logged";

template <class Base = ::testing::Test>
class ProsodySuite : public Base {
 public:
  static void SetUpTestSuite() {
    server_ = new ProsodyServer();
    ASSERT_TRUE(server_->started()) << server_->error();
    ASSERT_TRUE(server_->Register(kXmppUser, kXmppPassword));
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

 protected:
  void SetUp() override {
    ASSERT_TRUE(server_) << "no prosody";
    ASSERT_TRUE(server_->Start()) << server_->error();
  }

  static ProsodyServer& prosody() { return *server_; }
  // netbridge@localhost, and one of its resources.
  static std::string account() { return std::string(kXmppUser) + "@" + server_->domain(); }
  static std::string account(const std::string& resource) { return account() + "/" + resource; }
  // Login settings (buzz::XmppClientSettings) for a resource of the account.
  template <class Settings>
  static Settings ClientSettings(const std::string& resource) {
    Settings s;
    s.user = kXmppUser;
    s.password = kXmppPassword;
    s.resource = resource;
    s.host = server_->domain();
    s.server_host = "127.0.0.1";
    s.server_port = server_->port();
    s.ca_file = server_->ca_file();
    return s;
  }

 private:
  static inline ProsodyServer* server_ = nullptr;
};

}  // namespace cv::test
