#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "branding/Branding.h"

using namespace corvane;

namespace {
void Touch(const QString& path) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
}
}  // namespace

// Beside the real program first, then the system folder; the current folder
// never counts, whatever it holds.
TEST(Branding, FileBesideTheRealProgramThenTheSystemFolder) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString root = dir.path();
  for (const char* d : {"/opt/corvane", "/bin", "/etc", "/cwd", "/plain"}) ASSERT_TRUE(QDir().mkpath(root + d));
  Touch(root + "/opt/corvane/corvane");
  Touch(root + "/opt/corvane/cvcustom.txt");
  ASSERT_TRUE(QFile::link(root + "/opt/corvane/corvane", root + "/bin/corvane"));
  Touch(root + "/plain/corvane");
  Touch(root + "/cwd/cvcustom.txt");
  const QString previous = QDir::currentPath();
  ASSERT_TRUE(QDir::setCurrent(root + "/cwd"));

  EXPECT_EQ(FindBrandingFile(root + "/opt/corvane/corvane", root + "/etc"), root + "/opt/corvane/cvcustom.txt");
  EXPECT_EQ(FindBrandingFile(root + "/bin/corvane", root + "/etc"), root + "/opt/corvane/cvcustom.txt")
      << "through a symbolic link";
  EXPECT_EQ(FindBrandingFile(root + "/plain/corvane", root + "/etc"), "") << "not the current folder's";
  EXPECT_EQ(FindBrandingFile("corvane", root + "/etc"), "");
  Touch(root + "/etc/cvcustom.txt");
  EXPECT_EQ(FindBrandingFile(root + "/plain/corvane", root + "/etc"), root + "/etc/cvcustom.txt");
  EXPECT_EQ(FindBrandingFile(root + "/bin/corvane", root + "/etc"), root + "/opt/corvane/cvcustom.txt");
  ASSERT_TRUE(QDir::setCurrent(previous));
}

TEST(Branding, ParsesContactTextAndLogo) {
  struct Case {
    const char* name;
    QByteArray bytes;
    TBranding expected;
  } cases[] = {
      {"two lines", "Call 555-0100\nlogo.png\n", {"Call 555-0100", "/srv/brand/logo.png"}},
      {"BOM and CR LF",
       "\xEF\xBB\xBF"
       "Call us\r\nlogo.png\r\nignored\r\n",
       {"Call us", "/srv/brand/logo.png"}},
      {"CR only", "Call us\rsub/logo.png", {"Call us", "/srv/brand/sub/logo.png"}},
      {"one line: no logo", "Call us\n", {"Call us", ""}},
      {"empty line 0", "\nlogo.png\n", {"", "/srv/brand/logo.png"}},
      {"empty line 1", "Call us\n\nmore\n", {"Call us", ""}},
      {"empty file", "", {"", ""}},
      {"absolute logo", "x\n/usr/share/logo.png\n", {"x", "/usr/share/logo.png"}},
      // Qt would read these from the program's own resources, not from disk.
      {"logo named like a resource", "x\n:/icons/logo.png\n", {"x", "/srv/brand/:/icons/logo.png"}},
      {"logo beginning with a colon", "x\n:logo.png\n", {"x", "/srv/brand/:logo.png"}},
      {"UTF-8 text",
       "Gr\xC3\xBC\xC3\x9F"
       "e\nl.png",
       {QString::fromUtf8("Grüße"), "/srv/brand/l.png"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseBrandingFile(c.bytes, "/srv/brand/"), c.expected) << c.name;
  }
  // A file in the current folder names its logo relative to it as well.
  EXPECT_EQ(ParseBrandingFile("x\nlogo.png", "").LogoPath, "logo.png");
  EXPECT_EQ(ParseBrandingFile("x\n:/logo.png", "").LogoPath, "./:/logo.png");
}

TEST(Branding, LoadsOnlyAnExistingFile) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString path = dir.filePath("cvcustom.txt");
  EXPECT_FALSE(LoadBranding(path).has_value());

  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("Support: help@example.com\nbrand.png\n");
  file.close();
  const auto branding = LoadBranding(path);
  ASSERT_TRUE(branding.has_value());
  EXPECT_EQ(branding->ContactText, "Support: help@example.com");
  EXPECT_EQ(branding->LogoPath, dir.path() + "/brand.png");
}
