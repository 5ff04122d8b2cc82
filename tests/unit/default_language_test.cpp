#include <gtest/gtest.h>

#include "persistence/SettingsFile.h"

using corvane::persistence::DefaultLanguageCode;

TEST(DefaultLanguageCode, FirstPreferredLanguageMappedToASupportedCode) {
  struct Case {
    QStringList preferred;
    const char* expected;
  };
  const Case cases[] = {
      {{}, "en"},         {{"pt-BR"}, "pt"},      {{"zh-Hans"}, "en"},     {{"sv"}, "en"},
      {{"se"}, "se"},     {{"de"}, "de"},         {{"de-DE", "fr"}, "de"}, {{"en-US", "de"}, "en"},
      {{"es-419"}, "es"}, {{"zh-Hant-TW"}, "en"}, {{"ell"}, "en"},  // longer than two letters without "-"
      {{"el"}, "el"},     {{"it"}, "it"},         {{"fr-CA"}, "fr"},       {{"nl-BE"}, "nl"},
      {{"tr"}, "tr"},     {{"ru-RU"}, "ru"},      {{"ja"}, "en"},          {{""}, "en"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(DefaultLanguageCode(c.preferred), QString::fromLatin1(c.expected))
        << c.preferred.join(',').toStdString();
}
