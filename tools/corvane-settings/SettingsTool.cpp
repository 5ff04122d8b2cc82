#include "SettingsTool.h"

#include <termios.h>
#include <unistd.h>

#include <corvane/BuildConfig.h>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QSysInfo>
#include <QTextStream>
#include <optional>

#include "i18n/Translator.h"
#include "identity/Identity.h"
#include "persistence/SettingsFile.h"
#include "platform/linux/MachineId.h"
#include "platform/linux/XdgAutostart.h"

namespace corvane::tools {

namespace {

enum ExitCode { Ok = 0, FileProblem = 1, BadInput = 2 };

QTextStream& Out() {
  static QTextStream s(stdout);
  return s;
}

QTextStream& Err() {
  static QTextStream s(stderr);
  return s;
}

int Fail(int code, const QString& message) {
  Err() << "corvane-settings: " << message << Qt::endl;
  return code;
}

// Every change the command line asks for, checked before the file is touched.
struct TChanges {
  std::optional<QString> StaticPassword;  // trimmed
  bool RandomPassword = false;
  std::optional<QString> DisplayName;  // trimmed
  std::optional<QStringList> Whitelist;
  bool NoWhitelist = false;
  std::optional<bool> ViewOnly;
  std::optional<QString> Language;
  bool PermissionsRequested = false;
  std::optional<bool> Autostart;

  bool Any() const {
    return StaticPassword || RandomPassword || DisplayName || Whitelist || NoWhitelist || ViewOnly ||
           Language || PermissionsRequested || Autostart;
  }
};

// The language codes of the translation table shipped beside the program;
// empty when it cannot be read.
QStringList LanguageCodes() {
  TTranslator table;
  if (!LoadTranslationFile(QCoreApplication::applicationDirPath() + QStringLiteral("/transl.dt"), table))
    return {};
  QStringList codes;
  for (int i = 0; i < table.LanguageCount(); ++i) codes << table.CodeAt(i);
  return codes;
}

// An option the parser does not know, as the user typed it ("--Help",
// "-x=1", "-help"); the parser itself reports only its bare name.
QString TypedOption(const QStringList& arguments, const QString& name) {
  for (const QString& a : arguments.mid(1)) {
    if (a == QLatin1String("--")) break;
    if (a.startsWith(QLatin1String("--"))) {
      if (a.mid(2).section(QLatin1Char('='), 0, 0) == name) return a;
    } else if (a.startsWith(QLatin1Char('-')) && a.size() > 1) {
      const QString letters = a.mid(1).section(QLatin1Char('='), 0, 0);
      if (letters == name || (name.size() == 1 && letters.contains(name))) return a;
    }
  }
  return name;
}

// One line from standard input, without its line end. On a terminal the
// typed characters are not echoed.
QString ReadPasswordLine() {
  termios saved{};
  const bool quiet = isatty(STDIN_FILENO) == 1 && tcgetattr(STDIN_FILENO, &saved) == 0;
  if (quiet) {
    termios noEcho = saved;
    noEcho.c_lflag &= ~tcflag_t(ECHO);
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &noEcho);
    Err() << "Static password: " << Qt::flush;
  }
  QFile in;
  QByteArray line;
  if (in.open(stdin, QIODevice::ReadOnly)) line = in.readLine();
  if (quiet) {
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    Err() << Qt::endl;
  }
  while (line.endsWith('\n') || line.endsWith('\r')) line.chop(1);
  return QString::fromUtf8(line);
}

QString OnOff(bool v) { return v ? QStringLiteral("on") : QStringLiteral("off"); }
QString YesNo(bool v) { return v ? QStringLiteral("yes") : QStringLiteral("no"); }

void PrintList(const QString& label, const QStringList& entries) {
  Out() << label;
  if (entries.isEmpty()) {
    Out() << "(none)\n";
    return;
  }
  Out() << entries.size() << "\n";
  for (const QString& e : entries)
    Out() << "    " << (e.isEmpty() ? QStringLiteral("(empty line)") : e) << "\n";
}

void PrintSettings(const QString& path, const TAppSettings& s, bool showPassword) {
  Out() << "Settings file:          " << path << "\n"
        << "ID:                     " << s.MyID << "\n"
        << "Display name:           " << s.DisplayName << "\n"
        << "Password mode:          "
        << (s.UseRandomPassword ? "random (a new password at every start)" : "static") << "\n"
        << "Static password:        "
        << (s.UseRandomPassword      ? "not used"
            : s.MyPassword.isEmpty() ? "not set"
                                     : "set")
        << "\n";
  if (showPassword) {
    Out() << "Password:               " << s.MyPassword;
    if (s.UseRandomPassword) Out() << "  (the last random one; replaced at the next start)";
    Out() << "\n";
  }
  Out() << "Whitelist:              " << OnOff(s.WhitelistEnabled) << "\n";
  PrintList(QStringLiteral("Whitelist entries:      "), s.Whitelist);
  Out() << "View only:              " << OnOff(s.AllowOnlyViewing) << "\n"
        << "Language:               " << s.LanguageCode << "\n"
        << "Automatic start:        " << OnOff(s.AutostartEnabled) << "\n"
        << "Permissions requested:  " << YesNo(s.PermissionsRequested) << "\n"
        << "Show zoom warning:      " << YesNo(s.ShowZoomWarning) << "\n";
  PrintList(QStringLiteral("Recent connections:     "), s.RecentConnections);
  Out() << Qt::flush;
}

// What a first start of the application would set before reading the file.
TAppSettings FirstRunSettings(const QString& hardwareSerial) {
  TAppSettings s;
  s.HardwareSerial = hardwareSerial;
  s.DisplayName = identity::DefaultDisplayName(QSysInfo::machineHostName());
  s.LanguageCode = persistence::DefaultLanguageCode(QLocale::system().uiLanguages());
  return s;
}

}  // namespace

int RunSettingsTool(const QStringList& arguments) {
  QCommandLineParser parser;
  parser.setApplicationDescription(
      QStringLiteral(
          "Shows or changes the settings of %1 for this user without its window.\n"
          "Without options it prints the settings; the password is shown only with --show-password.\n"
          "Changes made while %1 is running are overwritten when it exits: stop it first.\n"
          "Exit status: 0 done, 1 the settings file could not be used or written, 2 bad usage or input.")
          .arg(QString::fromUtf8(build::ProductName)));
  const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                QStringLiteral("Show this help."));
  const QCommandLineOption dataFolder(
      QStringLiteral("data-folder"),
      QStringLiteral("Use the settings in DIR instead of the user's data folder (%1).")
          .arg(persistence::DataFolder()),
      QStringLiteral("DIR"));
  const QCommandLineOption showPassword(QStringLiteral("show-password"),
                                        QStringLiteral("Also print the stored password in clear."));
  const QCommandLineOption password(
      QStringLiteral("password"),
      QStringLiteral("Set a static password of at least 8 characters (surrounding "
                     "blanks are removed) and switch random passwords off. "
                     "'-' reads it from one line of standard input, which keeps it "
                     "out of the process list."),
      QStringLiteral("VALUE"));
  const QCommandLineOption randomPassword(QStringLiteral("random-password"),
                                          QStringLiteral("Use a new random password at every start."));
  const QCommandLineOption displayName(QStringLiteral("display-name"),
                                       QStringLiteral("Set the name shown to partners."),
                                       QStringLiteral("NAME"));
  const QCommandLineOption whitelist(
      QStringLiteral("whitelist"),
      QStringLiteral("Allow only these partner IDs to connect (comma-separated) and "
                     "switch the whitelist on."),
      QStringLiteral("ID,ID,..."));
  const QCommandLineOption noWhitelist(QStringLiteral("no-whitelist"),
                                       QStringLiteral("Switch the whitelist off (its entries are kept)."));
  const QCommandLineOption viewOnly(QStringLiteral("view-only"),
                                    QStringLiteral("Let partners only watch (on) or also control (off)."),
                                    QStringLiteral("on|off"));
  const QStringList codes = LanguageCodes();
  const QCommandLineOption language(
      QStringLiteral("language"),
      codes.isEmpty() ? QStringLiteral("Set the interface language (unavailable: the translation table "
                                       "%1/transl.dt cannot be read).")
                            .arg(QCoreApplication::applicationDirPath())
                      : QStringLiteral("Set the interface language: %1.").arg(codes.join(QStringLiteral(", "))),
      QStringLiteral("CODE"));
  const QCommandLineOption permissionsRequested(
      QStringLiteral("permissions-requested"),
      QStringLiteral(
          "Record that the system permissions have been requested (hides the permissions panel)."));
  const QCommandLineOption autostart(
      QStringLiteral("autostart"),
      QStringLiteral("Start %1 when this user logs in (on) or not (off): writes or removes the same "
                     "autostart entry as its menu item \"Automatic start\", %2.")
          .arg(QString::fromUtf8(build::ProductName), platform::linux_::XdgAutostart().EntryPath()),
      QStringLiteral("on|off"));
  parser.addOptions({help, dataFolder, showPassword, password, randomPassword, displayName, whitelist,
                     noWhitelist, viewOnly, language, permissionsRequested, autostart});

  if (!parser.parse(arguments)) {
    if (!parser.unknownOptionNames().isEmpty())
      return Fail(BadInput, QStringLiteral("unknown option '%1' (--help lists the options)")
                                .arg(TypedOption(arguments, parser.unknownOptionNames().first())));
    return Fail(BadInput, parser.errorText());
  }
  if (parser.isSet(help)) {
    Out() << parser.helpText() << Qt::flush;
    return Ok;
  }
  if (!parser.positionalArguments().isEmpty())
    return Fail(BadInput,
                QStringLiteral("unexpected argument '%1'").arg(parser.positionalArguments().first()));
  for (const QCommandLineOption* o :
       {&dataFolder, &password, &displayName, &whitelist, &viewOnly, &language, &autostart}) {
    if (parser.values(*o).size() > 1)
      return Fail(BadInput, QStringLiteral("--%1 is given more than once").arg(o->names().first()));
  }
  if (parser.isSet(password) && parser.isSet(randomPassword))
    return Fail(BadInput, QStringLiteral("--password and --random-password cannot be used together"));
  if (parser.isSet(whitelist) && parser.isSet(noWhitelist))
    return Fail(BadInput, QStringLiteral("--whitelist and --no-whitelist cannot be used together"));

  TChanges changes;
  if (parser.isSet(password)) {
    QString p = parser.value(password);
    if (p == QLatin1String("-")) p = ReadPasswordLine();
    // No confirmation box on a command line: the password confirms itself.
    const QString refusal = identity::ValidateStaticPassword(p, p);
    if (!refusal.isEmpty()) return Fail(BadInput, refusal);
    changes.StaticPassword = p.trimmed();
  }
  changes.RandomPassword = parser.isSet(randomPassword);
  if (parser.isSet(displayName)) {
    const QString name = parser.value(displayName).trimmed();
    if (name.isEmpty()) return Fail(BadInput, QStringLiteral("The display name cannot be blank."));
    changes.DisplayName = name;
  }
  if (parser.isSet(whitelist)) {
    QStringList ids;
    for (const QString& id : parser.value(whitelist).split(QLatin1Char(',')))
      if (!id.trimmed().isEmpty()) ids.append(id.trimmed());
    const QString refusal = identity::ValidateWhitelist(true, ids.join(QLatin1Char('\n')));
    if (!refusal.isEmpty()) return Fail(BadInput, refusal);
    for (const QString& id : ids)
      if (!identity::IsValidID(id))
        return Fail(BadInput,
                    QStringLiteral("'%1' is not an ID: an ID has %2 digits").arg(id).arg(identity::IdLength));
    changes.Whitelist = ids;
  }
  changes.NoWhitelist = parser.isSet(noWhitelist);
  if (parser.isSet(viewOnly)) {
    const QString v = parser.value(viewOnly);
    if (v != QLatin1String("on") && v != QLatin1String("off"))
      return Fail(BadInput, QStringLiteral("--view-only takes 'on' or 'off', not '%1'").arg(v));
    changes.ViewOnly = v == QLatin1String("on");
  }
  if (parser.isSet(language)) {
    const QString code = parser.value(language);
    if (codes.isEmpty())
      return Fail(FileProblem, QStringLiteral("cannot read the translation table %1/transl.dt to check '%2'")
                                   .arg(QCoreApplication::applicationDirPath(), code));
    // Looked up as the application does, ignoring case; stored as the table writes it.
    qsizetype at = 0;
    while (at < codes.size() && codes[at].compare(code, Qt::CaseInsensitive) != 0) ++at;
    if (at == codes.size())
      return Fail(BadInput, QStringLiteral("--language takes one of %1, not '%2'")
                                .arg(codes.join(QStringLiteral(", ")), code));
    changes.Language = codes[at];
  }
  changes.PermissionsRequested = parser.isSet(permissionsRequested);
  if (parser.isSet(autostart)) {
    const QString v = parser.value(autostart);
    if (v != QLatin1String("on") && v != QLatin1String("off"))
      return Fail(BadInput, QStringLiteral("--autostart takes 'on' or 'off', not '%1'").arg(v));
    changes.Autostart = v == QLatin1String("on");
  }

  const QString folder = parser.isSet(dataFolder) ? parser.value(dataFolder) : persistence::DataFolder();
  const QString path = persistence::SettingsFilePath(folder);
  const QString serial = platform::linux_::ReadMachineId();
  TAppSettings s = FirstRunSettings(serial);
  switch (persistence::LoadSettingsFile(folder, serial, s)) {
    case persistence::TLoadResult::Loaded:
      break;
    case persistence::TLoadResult::Missing:
      if (!changes.Any()) {
        Out() << "No settings file at " << path << " yet; " << build::ProductName
              << " creates it at its first start." << Qt::endl;
        return Ok;
      }
      // Like a first start of the application: a new ID for this machine.
      s.MyID = identity::GenerateID();
      if (!persistence::EnsureDataFolder(folder))
        return Fail(FileProblem, QStringLiteral("cannot create the folder %1").arg(folder));
      break;
    case persistence::TLoadResult::OtherMachine:
      return Fail(FileProblem, QStringLiteral("%1 was written on another machine (its machine ID is not this "
                                              "machine's); %2 does not use it here. Nothing was changed.")
                                   .arg(path, QString::fromUtf8(build::ProductName)));
    case persistence::TLoadResult::Unreadable:
      return Fail(FileProblem,
                  QStringLiteral("%1 cannot be read or is damaged. Nothing was changed.").arg(path));
  }

  if (changes.Any()) {
    if (changes.StaticPassword)
      identity::ApplyPasswordChoice(s, identity::TPasswordMode::Static, *changes.StaticPassword);
    if (changes.RandomPassword) identity::ApplyPasswordChoice(s, identity::TPasswordMode::Random, QString());
    if (changes.DisplayName) s.DisplayName = *changes.DisplayName;
    if (changes.Whitelist) {
      s.WhitelistEnabled = true;
      s.Whitelist = *changes.Whitelist;
    }
    if (changes.NoWhitelist) s.WhitelistEnabled = false;
    if (changes.ViewOnly) s.AllowOnlyViewing = *changes.ViewOnly;
    if (changes.Language) s.LanguageCode = *changes.Language;
    if (changes.PermissionsRequested) s.PermissionsRequested = true;
    if (changes.Autostart) {
      // The entry starts the program installed beside this tool.
      platform::linux_::XdgAutostart entry;
      const QString program = QCoreApplication::applicationDirPath() + QStringLiteral("/corvane");
      if (*changes.Autostart && !QFileInfo(program).isExecutable())
        return Fail(FileProblem, QStringLiteral("%1 is not there; no autostart entry was written. Nothing "
                                                "was changed.")
                                     .arg(program));
      if (!(*changes.Autostart ? entry.Create(program) : entry.Remove()))
        return Fail(FileProblem, QStringLiteral("cannot %1 %2. Nothing was changed.")
                                     .arg(*changes.Autostart ? QStringLiteral("write") : QStringLiteral("remove"),
                                          entry.EntryPath()));
      s.AutostartEnabled = *changes.Autostart;
    }
    if (!persistence::SaveSettings(folder, s))
      return Fail(FileProblem, QStringLiteral("cannot write %1. Nothing was changed.").arg(path));
    Out() << "Saved." << Qt::endl;
  }
  PrintSettings(path, s, parser.isSet(showPassword));
  return Ok;
}

}  // namespace corvane::tools
