#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "branding/Branding.h"

using namespace corvane;

TEST(Branding, FilePathIsCutBeforeTheBundle) {
  struct Case {
    const char* exe;
    const char* expected;
  } cases[] = {
      {"/Applications/corvane.app/Contents/MacOS/corvane", "/Applications/cvcustom.txt"},
      {"/opt/x/corvane.app/a/corvane.app/b", "/opt/x/cvcustom.txt"},  // first occurrence
      {"corvane.app/Contents/MacOS/corvane", "cvcustom.txt"},
      {"/opt/corvane/bin/corvane", "cvcustom.txt"},  // no bundle: current folder
      {"/Applications/Other.app/Contents/MacOS/corvane", "cvcustom.txt"},
      {"/Applications/mycorvane.app/Contents/MacOS/corvane", "/Applications/mycvcustom.txt"},
      {"/Applications/Corvane.app/Contents/MacOS/corvane", "cvcustom.txt"},  // case counts
      {"/Applications/corvane.app", "cvcustom.txt"},                         // needs the slash
  };
  for (const Case& c : cases) EXPECT_EQ(BrandingFilePath(c.exe), c.expected) << c.exe;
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
