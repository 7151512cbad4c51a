// libsecret stores, looks up and clears a password in a private keyring set up by
// with-private-keyring.sh (never the keyring of the user running the tests).
#include <libsecret/secret.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

std::string message_of(GError* error) { return error != nullptr ? error->message : "no error"; }

TEST(LibSecret, StoresAndLooksUpPasswordInPrivateKeyring) {
  if (std::getenv("QUILLON_PRIVATE_KEYRING") == nullptr) {
    GTEST_SKIP() << "run through tests/deps/with-private-keyring.sh so no real keyring is touched";
  }
  SecretSchema* schema = secret_schema_new("org.quillon.DepsTest", SECRET_SCHEMA_NONE, "account",
                                           SECRET_SCHEMA_ATTRIBUTE_STRING, nullptr);
  GError* error = nullptr;
  EXPECT_TRUE(secret_password_store_sync(schema, SECRET_COLLECTION_DEFAULT, "Quillon test secret", "s3cret",
                                         nullptr, &error, "account", "deps-test", nullptr))
      << message_of(error);
  g_clear_error(&error);

  gchar* found = secret_password_lookup_sync(schema, nullptr, &error, "account", "deps-test", nullptr);
  EXPECT_STREQ(found, "s3cret") << message_of(error);
  g_clear_error(&error);
  secret_password_free(found);

  EXPECT_TRUE(secret_password_clear_sync(schema, nullptr, &error, "account", "deps-test", nullptr))
      << message_of(error);
  g_clear_error(&error);
  secret_schema_unref(schema);
}

}  // namespace
