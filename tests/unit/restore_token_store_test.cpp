#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "platform/linux/wayland/RestoreTokenStore.h"

using corvane::platform::linux_::RestoreTokenStore;

namespace {

class RestoreTokenStoreTest : public ::testing::Test {
 protected:
  QTemporaryDir dir_;
  QString folder_ = QDir(dir_.path()).filePath(QStringLiteral("data"));
  QString path_ = QDir(folder_).filePath(QStringLiteral("token"));
  RestoreTokenStore store_{folder_, QStringLiteral("token")};

  void WriteRaw(const QByteArray& bytes) {
    ASSERT_TRUE(QDir().mkpath(folder_));
    QFile f(path_);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
  }
};

TEST_F(RestoreTokenStoreTest, KeepsATokenOnlyItsOwnerCanRead) {
  EXPECT_EQ(store_.Load(), QString());
  ASSERT_TRUE(store_.Save(QStringLiteral("4b1c6a0e-6d3f-4f0c-9a55-0d0a6b7e1f21")));
  EXPECT_EQ(store_.Load(), QStringLiteral("4b1c6a0e-6d3f-4f0c-9a55-0d0a6b7e1f21"));
  struct stat st {};
  ASSERT_EQ(stat(QFile::encodeName(path_).constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat(QFile::encodeName(folder_).constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 0077, 0u) << "the folder is made private too";
}

TEST_F(RestoreTokenStoreTest, EachStartReplacesTheSpentToken) {
  ASSERT_TRUE(store_.Save(QStringLiteral("first")));
  ASSERT_TRUE(store_.Save(QStringLiteral("second")));
  EXPECT_EQ(store_.Load(), QStringLiteral("second"));
  // A Start that gave no new token leaves nothing to present next time.
  ASSERT_TRUE(store_.Save(QString()));
  EXPECT_FALSE(QFile::exists(path_));
  EXPECT_EQ(store_.Load(), QString());
}

TEST_F(RestoreTokenStoreTest, ADamagedFileMeansAskAgain) {
  const QByteArray damaged[] = {
      QByteArray(),                     // empty
      QByteArray("no-newline"),         // cut short
      QByteArray("two\nlines\n"),       // not one token
      QByteArray("with space\n"),       // not a token's characters
      QByteArray("\xff\xfe\x01\n", 4),  // binary
      QByteArray(600, 'a') + '\n',      // longer than any token
  };
  for (const QByteArray& bytes : damaged) {
    WriteRaw(bytes);
    EXPECT_EQ(store_.Load(), QString()) << bytes.toHex().toStdString();
    EXPECT_FALSE(QFile::exists(path_)) << "a damaged file is removed";
  }
}

TEST_F(RestoreTokenStoreTest, RefusesToKeepWhatIsNoToken) {
  EXPECT_FALSE(store_.Save(QStringLiteral("line\nbreak")));
  EXPECT_FALSE(store_.Save(QString(600, QLatin1Char('a'))));
  EXPECT_FALSE(QFile::exists(path_));
}

}  // namespace
