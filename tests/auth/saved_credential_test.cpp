// The removal of Antigravity's saved sign-in from the real Secret Service,
// planted there the way its own program stores it. Only inside the private
// keyring session of tests/run-native.sh: anywhere else the keyring reached
// is the developer's own.
#include <cstdlib>

#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include "auth/agy_take_over.h"
#include "platform/keyring.h"
#include "support/error_text.h"

namespace savrun::auth {
namespace {

const SecretSchema kForeignSchema = {"org.freedesktop.Secret.Generic",
                                     SECRET_SCHEMA_DONT_MATCH_NAME,
                                     {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                      {"username", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                      {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}}};

bool planted_item_present() {
    GError* error = nullptr;
    gchar* found = secret_password_lookup_sync(&kForeignSchema, nullptr, &error, "service", "gemini", "username",
                                               "antigravity", nullptr);
    g_clear_error(&error);
    const bool present = found != nullptr;
    secret_password_free(found);
    return present;
}

TEST(SavedCredential, TheSecretServiceItemIsDeletedAndNothingLeftIsFine) {
    if (!std::getenv("SAVRUN_TEST_SESSION")) GTEST_SKIP() << "needs the private keyring of tests/run-native.sh";
    platform::set_keyring(nullptr);
    GError* error = nullptr;
    ASSERT_TRUE(secret_password_store_sync(&kForeignSchema, SECRET_COLLECTION_DEFAULT, "gemini:antigravity",
                                           "token de Google", nullptr, &error, "service", "gemini", "username",
                                           "antigravity", nullptr))
        << (error ? error->message : "");
    ASSERT_TRUE(planted_item_present());

    auto deleted = delete_agy_credential();
    ASSERT_TRUE(deleted) << deleted.error();
    EXPECT_FALSE(planted_item_present());
    auto again = delete_agy_credential();
    EXPECT_TRUE(again) << "nothing found counts as deleted";
}

}  // namespace
}  // namespace savrun::auth
