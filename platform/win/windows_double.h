// Off Windows, the functions of windows_shell.h are test doubles. They keep what they were asked in
// one process-wide record, which tests read and steer through doubleState() (linked from the static
// twin of the library; none of this leaves the shared library). Task memory (CoTaskMemAlloc) and global
// memory (GlobalFree) are the C heap here. Handles the caller makes and hands in
// (HMENU) are records of their own, so a test loading the shared library can read them too.
#pragma once

#ifndef _WIN32

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/win/windows_shell.h"

// A menu the caller owns: InsertMenuW and SetMenuItemInfoW write into it.
struct HMENU__ {
    struct Item {
        UINT flags = 0;
        UINT_PTR id = 0;
        std::u16string text;
        HBITMAP bitmap = nullptr;
    };
    std::vector<Item> items;
    DWORD failInsertError = 0; // InsertMenuW fails with this last error...
    bool failInsert = false;   // ...when this is set (an error of 0 is allowed)
    bool failSetItemInfo = false;
};

// A 32-bit device-independent bitmap made by CreateDIBSection.
struct HBITMAP__ {
    BITMAPINFOHEADER header{};
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels; // rows as stored: top row first when header.biHeight < 0
};

struct HICON__ {
    std::u16string path;
    int cx = 0;
    int cy = 0;
};

struct HDC__ {
    HGDIOBJ selected = nullptr;
};

namespace velmo::win {

// The colour DrawIconEx paints: it fills the cells where (x + y) is even, leaving the others untouched,
// so a bitmap that was not cleared before the draw shows it.
inline constexpr std::uint32_t kDrawnIconPixel = 0xFF3070C0u;

struct RegistryValue {
    DWORD type = REG_SZ;
    std::vector<std::uint8_t> bytes;
};

struct ProcessLaunch {
    bool applicationName = false;
    std::u16string commandLine;
    bool processAttributes = false;
    bool threadAttributes = false;
    BOOL inheritHandles = FALSE;
    DWORD creationFlags = 0;
    bool environment = false;
    bool hasDirectory = false;
    std::u16string directory;
    DWORD startupSize = 0;
    bool startupRestZero = false;
};

struct ImageLoad {
    std::u16string name;
    UINT type = 0;
    int cx = 0;
    int cy = 0;
    UINT flags = 0;
};

struct DoubleState {
    // Registry: values under HKEY_CURRENT_USER, by (subkey, value name).
    std::map<std::pair<std::u16string, std::u16string>, RegistryValue> registry;
    LONG failNextRegistryDataRead = 0; // the next read with a data buffer fails with this code
    int registryCalls = 0;

    // Files: attributes given here win; other paths are looked up on disk.
    std::map<std::u16string, DWORD> fileAttributes;
    std::vector<std::u16string> attributeQueries;

    // Dropped-file lists.
    int storageReleases = 0;

    // Task memory.
    bool failTaskMemory = false;

    // Icons, device contexts and bitmaps.
    int smallIconSize = 16;
    DWORD failLoadImage = 0; // last error LoadImageW fails with
    bool failCreateDC = false;
    bool failCreateDIB = false;
    bool failDrawIcon = false;
    std::vector<ImageLoad> imageLoads;
    std::set<HICON> liveIcons;
    std::set<HDC> liveDCs;
    std::set<HBITMAP> liveBitmaps;
    int dcsDeletedWithObjectSelected = 0;

    // Processes: nothing is started; the launch is recorded.
    DWORD failProcessStart = 0; // last error CreateProcessW fails with
    bool failProcessStartWithoutError = false;
    std::vector<ProcessLaunch> launches;
    std::vector<std::string> closedHandles; // "process" or "thread", in call order
};

DoubleState& doubleState();
void resetDoubles();

// Registry values under "Software\Velmo\ExplorerCompare".
void setSetting(const std::u16string& name, const std::u16string& text);
void setSettingDword(const std::u16string& name, DWORD value);

} // namespace velmo::win

#endif
