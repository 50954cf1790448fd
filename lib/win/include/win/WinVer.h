// Version-information functions over a VS_VERSIONINFO block kept in the ELF section ".rsrc_version"
// of a program file. Every other file, a missing file and an empty path offer no version information.
#pragma once

#include "win/Windows.h"

// The section the build puts the program's version resource into.
inline constexpr const char* kVersionSectionName = ".rsrc_version";

struct VS_FIXEDFILEINFO {
  DWORD dwSignature;  // 0xFEEF04BD
  DWORD dwStrucVersion;
  DWORD dwFileVersionMS;
  DWORD dwFileVersionLS;
  DWORD dwProductVersionMS;
  DWORD dwProductVersionLS;
  DWORD dwFileFlagsMask;
  DWORD dwFileFlags;
  DWORD dwFileOS;
  DWORD dwFileType;
  DWORD dwFileSubtype;
  DWORD dwFileDateMS;
  DWORD dwFileDateLS;
};
static_assert(sizeof(VS_FIXEDFILEINFO) == 52);

// Bytes needed for GetFileVersionInfoA; 0 when the file has no (readable) version information.
// *lpdwHandle is set to 0.
DWORD GetFileVersionInfoSizeA(LPCSTR lptstrFilename, DWORD* lpdwHandle);

// Copies the version information into lpData (dwLen bytes, as GetFileVersionInfoSizeA reported).
// Non-zero on success.
BOOL GetFileVersionInfoA(LPCSTR lptstrFilename, DWORD dwHandle, DWORD dwLen, LPVOID lpData);

// Looks up a value in a block filled by GetFileVersionInfoA: "\" gives the VS_FIXEDFILEINFO (length 0
// and failure when the block has none), "\VarFileInfo\Translation" the language/code-page pairs,
// "\StringFileInfo\<lang><cp>\<name>" the string as a zero-terminated Windows-1252 text (length in
// characters with the zero). Non-zero on success.
BOOL VerQueryValueA(LPCVOID pBlock, LPCSTR lpSubBlock, LPVOID* lplpBuffer, UINT* puLen);
