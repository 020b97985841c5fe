#pragma once
#include <cstddef>
#include <cstdint>

// Every key of the ini file with its default, so that modules take names and
// defaults from one place. All keys live in the section kConfigSection.
// kKeyX is the key name, kDefaultX its default and, for text keys, kSizeX the
// buffer in bytes handed to ConfigFile::ReadString (the text's longest length
// plus the terminator). How a key is read: integer (ReadInteger), flag
// (ReadBool), 16-bit (ReadShort), text (ReadString).

inline constexpr char kConfigSection[] = "NETWORKCFG";
inline constexpr char kIniNameReceiver[] = "ZarnPC.ini";
inline constexpr char kIniNameSupervisor[] = "ZarnPCSUPV.ini";

// Engine start-up options.
inline constexpr char kKeyEnterpriseMode[] = "ENTERPRISE_MODE_";  // integer
inline constexpr std::int32_t kDefaultEnterpriseMode = 0;
inline constexpr char kKeyLogMacMode[] = "LOG_MAC_MODE_";  // integer, compared with a code
inline constexpr std::int32_t kDefaultLogMacMode = 0;
inline constexpr char kKeyMacParameter[] = "MAC_PARAMETER_";  // 16-bit, compared with a code
inline constexpr std::uint16_t kDefaultMacParameter = 0;
inline constexpr char kKeyLogPcsTrace[] = "LOG_PCS_TRACE_";  // flag
inline constexpr bool kDefaultLogPcsTrace = false;
inline constexpr char kKeyShowMetric[] = "SHOW_METRIC_";  // flag
inline constexpr bool kDefaultShowMetric = false;
inline constexpr char kKeySaveMetric[] = "SAVE_METRIC_";  // flag
inline constexpr bool kDefaultSaveMetric = false;
inline constexpr char kKeyLogAlarms[] = "LOG_ALARMS_";  // flag
inline constexpr bool kDefaultLogAlarms = false;
// Integer; the value in force is written back at every start.
inline constexpr char kKeyDirectMode[] = "DIRECT_MODE_";
inline constexpr std::int32_t kDefaultDirectMode = 0;
inline constexpr char kKeyMonitor[] = "MONITOR_";  // flag, desktop program only
inline constexpr bool kDefaultMonitor = false;
inline constexpr char kKeySubSecure[] = "SUB_SECURE_";  // flag
inline constexpr bool kDefaultSubSecure = true;
inline constexpr char kKeyLogDatabaseErrors[] = "LOG_DATABASE_ERRORS_";  // flag
inline constexpr bool kDefaultLogDatabaseErrors = false;
// Text 10; deleted once taken over.
inline constexpr char kKeyOvlInstallKey[] = "OVLINSTALLKEY_";
inline constexpr char kDefaultOvlInstallKey[] = "0000000000";
inline constexpr std::size_t kSizeOvlInstallKey = 10 + 1;
// 16-bit; written with the port the status-monitor server bound.
inline constexpr char kKeyMonitorPort[] = "MONITOR_PORT";
inline constexpr std::uint16_t kDefaultMonitorPort = 1971;

// Central-station dispatcher.
inline constexpr char kKeyOvlCsAuto[] = "OVLCSAUTO_";  // integer
inline constexpr std::int32_t kDefaultOvlCsAuto = 1;
inline constexpr char kKeyAutoAckMode[] = "AUTO_ACK_MODE_";  // integer
inline constexpr std::int32_t kDefaultAutoAckMode = 0;
inline constexpr char kKeyQaTimeout[] = "QATIMEOUT_";  // integer, seconds
inline constexpr std::int32_t kDefaultQaTimeout = 2;
inline constexpr char kKeyOvlCsReceiveMode[] = "OVLCSRECEIVEMODE_";  // integer
inline constexpr std::int32_t kDefaultOvlCsReceiveMode = 1;
inline constexpr char kKeyOvlCsFailMan[] = "OVLCSFAILMAN_";  // integer
inline constexpr std::int32_t kDefaultOvlCsFailMan = 1;
inline constexpr char kKeyOvlCsVpn[] = "OVLCSVPN_";  // integer
inline constexpr std::int32_t kDefaultOvlCsVpn = 1;
inline constexpr char kKeyAlarmHistorySave[] = "ALARMHISTORY_SAVE_";  // integer
inline constexpr std::int32_t kDefaultAlarmHistorySave = 1;
inline constexpr char kKeyOvlCsFormat[] = "OVLCSFORMAT_";  // integer
inline constexpr std::int32_t kDefaultOvlCsFormat = 1;
inline constexpr char kKeyOvlReportFormat[] = "OVLREPORTFORMAT_";  // integer
inline constexpr std::int32_t kDefaultOvlReportFormat = 0;
inline constexpr char kKeyOvlCsRxLine[] = "OVLCSRXLINE_";  // integer
inline constexpr std::int32_t kDefaultOvlCsRxLine = 1;
inline constexpr char kKeyStartupWait[] = "STARTUP_WAIT_";  // integer, seconds
inline constexpr std::int32_t kDefaultStartupWait = 0;
// Integer, seconds (1 to 86400, taken in whole ticks of 2 s): the period of
// the alarm-save pass and of the database test that goes with it.
inline constexpr char kKeyAlarmSavePeriod[] = "ALARMSAVE_PERIOD_";
inline constexpr std::int32_t kDefaultAlarmSavePeriod = 10;
inline constexpr char kKeyOvlCsBaud[] = "OVLCSBAUD_";  // integer
inline constexpr std::int32_t kDefaultOvlCsBaud = 600;
inline constexpr char kKeyOvlCommPort[] = "OVLCOMMPORT_";  // integer
inline constexpr std::int32_t kDefaultOvlCommPort = 1;

// Communicator listeners.
// Integer; an invalid port is replaced by 80, which is written back.
inline constexpr char kKeyPcsListenPort[] = "PCSLISTEN_PORT_";
inline constexpr std::int32_t kDefaultPcsListenPort = 80;
inline constexpr char kKeyPcsListenIp[] = "PCSLISTEN_IP_";  // text 15
inline constexpr char kDefaultPcsListenIp[] = "0.0.0.0";
inline constexpr std::size_t kSizePcsListenIp = 15 + 1;
// Integer; bit 0 is rewritten when the option changes.
inline constexpr char kKeyPcsOptions10[] = "PCSOPTIONS_1_0";
inline constexpr std::int32_t kDefaultPcsOptions10 = 0;
inline constexpr char kKeyCommonSuperRate[] = "COMMON_SUPER_RATE_";  // integer
inline constexpr std::int32_t kDefaultCommonSuperRate = 360;
inline constexpr char kKeyPcsThisCsRole[] = "PCSTHISCSROLE_";  // integer
inline constexpr std::int32_t kDefaultPcsThisCsRole = 1;
inline constexpr char kKeyPcsOtherCsRole[] = "PCSOTHERCSROLE_";  // integer
inline constexpr std::int32_t kDefaultPcsOtherCsRole = 0;
inline constexpr char kKeyPcsOtherCsIp[] = "PCSOTHERCSIP_";  // text 15
inline constexpr char kDefaultPcsOtherCsIp[] = "255.255.255.255";
inline constexpr std::size_t kSizePcsOtherCsIp = 15 + 1;

// Session requests and control server.
inline constexpr char kKeyPcsControlServerIp[] = "PCSCONTROL_SERVER_IP_";  // text 15
inline constexpr char kDefaultPcsControlServerIp[] = "0.0.0.0";
inline constexpr std::size_t kSizePcsControlServerIp = 15 + 1;
// 16-bit; an invalid port is replaced by 7777, which is written back.
inline constexpr char kKeyPcsControlServerPort[] = "PCSCONTROL_SERVER_PORT_";
inline constexpr std::uint16_t kDefaultPcsControlServerPort = 7777;
// The addresses the control server takes requests from, ';'-separated.
inline constexpr char kKeyPcsControlAllow[] = "PCSCONTROL_ALLOW_";
inline constexpr char kDefaultPcsControlAllow[] = "127.0.0.1";
inline constexpr std::size_t kSizePcsControlAllow = 255 + 1;

// Redirector proxy. Text 79 each; the read's status is used.
inline constexpr char kKeyRedirector11[] = "REDIRECTOR_1_1";
inline constexpr char kKeyRedirector12[] = "REDIRECTOR_1_2";
inline constexpr char kKeyRedirector13[] = "REDIRECTOR_1_3";
inline constexpr char kDefaultRedirector[] = "DC";
inline constexpr std::size_t kSizeRedirector = 79 + 1;
// Text 29 each.
inline constexpr char kKeyServiceType[] = "SERVICETYPE_";
inline constexpr char kKeySubId[] = "SUBID_";
inline constexpr char kKeyCsId[] = "CSID_";
inline constexpr char kDefaultServiceId[] = "FFFF";
inline constexpr std::size_t kSizeServiceId = 29 + 1;

// Network-service link.
// Text 4 each.
inline constexpr char kKeyOvlPCity[] = "OVLPCITY_";
inline constexpr char kKeyOvlPCs[] = "OVLPCS_";
inline constexpr char kKeyOvlSCity[] = "OVLSCITY_";
inline constexpr char kKeyOvlSCs[] = "OVLSCS_";
inline constexpr char kDefaultCityCs[] = "FFFF";
inline constexpr std::size_t kSizeCityCs = 4 + 1;
// Integer each.
inline constexpr char kKeyOvlPAccount[] = "OVLPACCOUNT_";
inline constexpr char kKeyOvlSAccount[] = "OVLSACCOUNT_";
inline constexpr std::int32_t kDefaultAccount = 65535;
inline constexpr char kKeyOvlSecond[] = "OVLSECOND_";  // flag
inline constexpr bool kDefaultOvlSecond = false;
inline constexpr char kKeyReceiverNumber[] = "RECEIVER_NUMBER_";  // text 3 (0..153)
inline constexpr char kDefaultReceiverNumber[] = "00";
inline constexpr std::size_t kSizeReceiverNumber = 3 + 1;
inline constexpr char kKeyGroupNumber[] = "GROUP_NUMBER_";  // text 4 (0..2457)
inline constexpr char kDefaultGroupNumber[] = "000";
inline constexpr std::size_t kSizeGroupNumber = 4 + 1;
inline constexpr char kKeyOvlOldAlarm[] = "OVLOLDALARM_";  // text 9
inline constexpr char kDefaultOvlOldAlarm[] = "000 10 00";
inline constexpr std::size_t kSizeOvlOldAlarm = 9 + 1;
// Text 9 each.
inline constexpr char kKeyOvlSupvOpen[] = "OVLSUPVOPEN_";
inline constexpr char kKeyOvlSupvClose[] = "OVLSUPVCLOSE_";
inline constexpr char kDefaultOvlSupv[] = "024 00 00";
inline constexpr std::size_t kSizeOvlSupv = 9 + 1;
inline constexpr char kKeyOvlRegistered[] = "OVLREGISTERED_";  // integer
inline constexpr std::int32_t kDefaultOvlRegistered = 0;
// Text 99; the read's status is used. Its default is an installation
// setting: the host name of the first default redirector.
inline constexpr char kKeyRedirOver[] = "REDIROVER_";
inline constexpr std::size_t kSizeRedirOver = 99 + 1;

// TCP automation server.
inline constexpr char kKeyAutoListenIp[] = "AUTOLISTEN_IP_";  // text 24
inline constexpr char kDefaultAutoListenIp[] = "0.0.0.0";
inline constexpr std::size_t kSizeAutoListenIp = 24 + 1;
// Text 255: the client addresses the server accepts, IPv4 dotted text
// separated by ';'; empty (the default) accepts any client.
inline constexpr char kKeyAutoListenAllow[] = "AUTOLISTEN_ALLOW_";
inline constexpr char kDefaultAutoListenAllow[] = "";
inline constexpr std::size_t kSizeAutoListenAllow = 255 + 1;
// Integer; an invalid port is replaced by 2000, which is written back.
inline constexpr char kKeyAutoListenPort[] = "AUTOLISTEN_PORT_";
inline constexpr std::int32_t kDefaultAutoListenPort = 2000;

// Network helper.
// Text 1023 each, empty by default.
inline constexpr char kKeyGetCodeUrl[] = "GETCODEURL_";
inline constexpr char kKeyOdPrivateUrl[] = "ODPRIVATEURL_";
inline constexpr char kDefaultUrl[] = "";
inline constexpr std::size_t kSizeUrl = 1023 + 1;
inline constexpr char kKeyPcOrvalinkMac[] = "PC_ORVALINK_MAC_";  // text 12
inline constexpr char kDefaultPcOrvalinkMac[] = "000000000000";
inline constexpr std::size_t kSizePcOrvalinkMac = 12 + 1;
inline constexpr char kKeyWebPort[] = "WEBPORT_";  // integer
inline constexpr std::int32_t kDefaultWebPort = 443;

// Language services.
inline constexpr char kKeyLocaleId[] = "LOCALE_ID_";  // integer
inline constexpr std::int32_t kDefaultLocaleId = 1033;

// Legacy database login, read once, then deleted. Text 63 each.
inline constexpr char kKeyDataSourcePrimary[] = "DATASOURCE_PRIMARY_";
inline constexpr char kDefaultDataSourcePrimary[] = "PCZarn";
inline constexpr char kKeyDatabaseUser[] = "DATABASE_USER_";
inline constexpr char kDefaultDatabaseUser[] = "OrvalinkApp";
// The default is the installation setting of the default database password.
inline constexpr char kKeyDatabasePassword[] = "DATABASE_PASSWORD_";
inline constexpr std::size_t kSizeDatabaseLogin = 63 + 1;

// Trace window.
inline constexpr char kKeyLastTraceMac[] = "LAST_TRACE_MAC_";  // text 12, desktop program only
inline constexpr char kDefaultLastTraceMac[] = "000000000000";
inline constexpr std::size_t kSizeLastTraceMac = 12 + 1;
