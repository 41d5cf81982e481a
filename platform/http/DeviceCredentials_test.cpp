#include "platform/http/DeviceCredentials.h"

#include <gtest/gtest.h>

namespace halvern::platform {
namespace {

struct UrlCase {
  const char* url;
  const char* without;  // the URL without its user information
  const char* user;     // nullptr: no credentials
  const char* password;
  const char* shown;  // MaskPassword
};

TEST(DeviceCredentialsTest, UserInformationIsSplitOffDecodedAndMasked) {
  const UrlCase cases[] = {
      {"http://admin:secret@192.168.1.20", "http://192.168.1.20", "admin", "secret",
       "http://admin:***@192.168.1.20"},
      {"http://admin:secret@10.0.0.1:8080/api?x=@y", "http://10.0.0.1:8080/api?x=@y", "admin",
       "secret", "http://admin:***@10.0.0.1:8080/api?x=@y"},
      // The last "@" of the host part ends the user information; the first ":" splits it.
      {"http://admin:p@ss:w0rd@h/", "http://h/", "admin", "p@ss:w0rd", "http://admin:***@h/"},
      {"http://adm%69n:p%40ss%3A%zz%4@h", "http://h", "admin", "p@ss:%zz%4",
       "http://adm%69n:***@h"},
      {"HTTP://admin:@h", "HTTP://h", "admin", "", "HTTP://admin:***@h"},
      {"http://admin@h", "http://h", "admin", "", "http://admin@h"},
      {"http://:secret@h", "http://h", "", "secret", "http://:***@h"},
      // No user information: an "@" after the host part belongs to the path, query or fragment.
      {"http://h/a@b:c", "http://h/a@b:c", nullptr, nullptr, "http://h/a@b:c"},
      {"http://h?q=a:b@c", "http://h?q=a:b@c", nullptr, nullptr, "http://h?q=a:b@c"},
      {"http://h#a:b@c", "http://h#a:b@c", nullptr, nullptr, "http://h#a:b@c"},
      {"http://h\\a:b@c", "http://h\\a:b@c", nullptr, nullptr, "http://h\\a:b@c"},
      {"admin:secret@h", "admin:secret@h", nullptr, nullptr, "admin:secret@h"},
      {"", "", nullptr, nullptr, ""},
  };
  for (const UrlCase& c : cases) {
    const SplitDeviceUrl split = SplitCredentials(c.url);
    EXPECT_EQ(split.url, c.without) << c.url;
    ASSERT_EQ(split.credentials.has_value(), c.user != nullptr) << c.url;
    if (split.credentials) {
      EXPECT_EQ(split.credentials->user, c.user) << c.url;
      EXPECT_EQ(split.credentials->password, c.password) << c.url;
    }
    EXPECT_EQ(MaskPassword(c.url), c.shown) << c.url;
  }
}

}  // namespace
}  // namespace halvern::platform
