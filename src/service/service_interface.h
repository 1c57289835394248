#pragma once
// Everything this program relies on from the Quorvane One service, in one place: its names,
// its files and the requests it answers.

#include <array>
#include <string_view>

namespace kestrane::service {

inline constexpr std::string_view kServiceName = "QuorvaneOneService";

// Root-relative on purpose: they resolve against the current drive of the process.
inline constexpr std::array<std::string_view, 2> kServiceDirs = {
    "\\ProgramData\\Quorvane", "\\ProgramData\\Quorvane\\One"};
// Below the ProgramData folder (the dialogs' data directory).
inline constexpr std::string_view kDataDirUnderProgramData = "Quorvane\\One";

inline constexpr std::array<std::string_view, 2> kPortFileNames = {"quorvane.port",
                                                                   "quorvane-one.port"};
inline constexpr std::string_view kTokenFileName = "authtoken.secret";
inline constexpr unsigned kDefaultPort = 9993;

// Appended directly to the profile directory text, in the order they are read.
inline constexpr std::array<std::string_view, 2> kProfileTokenCopies = {
    "\\AppData\\Local\\Quorvane\\One\\authtoken.secret",
    "\\AppData\\Local\\Quorvane\\authtoken.secret"};

inline constexpr std::string_view kAuthHeader = "X-QV1-Auth";

// Files in the data directory.
inline constexpr std::string_view kPlanetFile = "planet";
inline constexpr std::string_view kPlanetBackupPrefix = "planet.bak.";
inline constexpr std::string_view kMoonsDir = "moons.d";
inline constexpr std::string_view kMoonFileSuffix = ".moon";
// The command-line executable: the first one present is used.
inline constexpr std::array<std::string_view, 2> kCliExecutables = {"quorvane-one_x64.exe",
                                                                    "quorvane-one.exe"};

// The legacy network list, appended directly to USERPROFILE.
inline constexpr std::string_view kLegacyNetworksFile =
    "\\AppData\\Local\\Quorvane\\One\\networks.dat";

// Request paths, relative to the base URL.
inline constexpr std::string_view kStatusPath = "status";
inline constexpr std::string_view kNetworkPath = "network";
inline constexpr std::string_view kPeerPath = "peer";
inline constexpr std::string_view kMoonPath = "moon";
// + network ID, for POST (join, change) and DELETE (leave).
inline constexpr std::string_view kNetworkItemPrefix = "network/";

// A network's "status" words that the program acts on. One without a status counts as
// still requesting its configuration.
inline constexpr std::string_view kStatusOk = "OK";
inline constexpr std::string_view kStatusAuthenticationRequired = "AUTHENTICATION_REQUIRED";
inline constexpr std::string_view kStatusRequestingConfiguration = "REQUESTING_CONFIGURATION";

// The mode word of the elevated token copy.
inline constexpr std::string_view kCopyAuthtokenMode = "copy_authtoken";

}  // namespace kestrane::service
