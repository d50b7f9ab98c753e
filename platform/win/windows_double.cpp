// Linux doubles of the Windows functions the compare extension calls (see windows_double.h).
#ifndef _WIN32

#include "platform/win/windows_double.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace velmo::win {

namespace {

// One state for the whole process, built on first use. The doubles read their planned failures
// from it and record their calls in it.
DoubleState& state()
{
    static DoubleState s;
    return s;
}

// Per thread, as on Windows; resetDoubles clears it only for the thread that calls it.
thread_local DWORD lastError = 0;

// Stand-ins for the memory DC's stock bitmap and the started process's handles.
int stockBitmap;
// Only the addresses of these two matter: CreateProcessW hands them out and CloseHandle compares
// against them.
int processHandle;
int threadHandle;

// Both setters store under this path, so RegGetValueW finds their values only when asked for the
// same one.
const std::u16string kSettingsKey = u"Software\\Velmo\\ExplorerCompare";

// Null and empty text come out alike; where the difference matters, as for the directory in
// CreateProcessW, it is recorded separately.
std::u16string fromWide(LPCWSTR text)
{
    return text ? std::u16string(text) : std::u16string();
}

std::string toUtf8(const std::u16string& text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        std::uint32_t c = text[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
            // Joins a surrogate pair into one code point: D83D DE00 gives 0x10000 + (0x3D << 10) +
            // 0x200 = 0x1F600. The second half is then skipped.
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            // Two bytes, the upper bits first: U+00E9 becomes C3 A9.
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// An empty path and any stat failure both answer false, and then directory is left untouched.
bool fileExists(const std::u16string& path, bool* directory = nullptr)
{
    struct stat st {};
    if (path.empty() || ::stat(toUtf8(path).c_str(), &st) != 0)
        return false;
    if (directory)
        *directory = S_ISDIR(st.st_mode);
    return true;
}

// The names of a CF_HDROP block, in order.
std::vector<std::u16string> droppedNames(HDROP drop)
{
    std::vector<std::u16string> names;
    const auto* head = reinterpret_cast<const DROPFILES*>(drop);
    const auto* base = reinterpret_cast<const std::uint8_t*>(drop);
    // pFiles is the byte offset of the names from the start of the block, and fWide tells their
    // character size. Each name ends in a zero and an empty name ends the list, so the block needs
    // two zeros at its end.
    if (head->fWide) {
        const auto* p = reinterpret_cast<const WCHAR*>(base + head->pFiles);
        while (*p) {
            std::u16string name(p);
            // The added 1 steps over the name's own terminator.
            p += name.size() + 1;
            names.push_back(std::move(name));
        }
    } else {
        const auto* p = reinterpret_cast<const char*>(base + head->pFiles);
        while (*p) {
            std::string name(p);
            p += name.size() + 1;
            names.emplace_back(name.begin(), name.end());
        }
    }
    return names;
}

} // namespace

DoubleState& doubleState()
{
    return state();
}

// Brings the doubles back to their starting state between tests. Handles the tested code never
// released are freed first, because the sets hold bare pointers and replacing the state would lose
// them.
void resetDoubles()
{
    DoubleState& s = state();
    for (HICON icon : s.liveIcons)
        delete icon;
    for (HDC dc : s.liveDCs)
        delete dc;
    for (HBITMAP bitmap : s.liveBitmaps)
        delete bitmap;
    s = DoubleState{};
    lastError = 0;
}

void setSetting(const std::u16string& name, const std::u16string& text)
{
    RegistryValue value;
    value.type = REG_SZ;
    // Sized with the terminating zero, as the registry stores strings: "ab" takes 3 characters, so
    // 6 bytes.
    value.bytes.resize((text.size() + 1) * sizeof(WCHAR), 0);
    std::memcpy(value.bytes.data(), text.data(), text.size() * sizeof(WCHAR));
    state().registry[{kSettingsKey, name}] = std::move(value);
}

void setSettingDword(const std::u16string& name, DWORD number)
{
    RegistryValue value;
    value.type = REG_DWORD;
    value.bytes.resize(sizeof(DWORD));
    std::memcpy(value.bytes.data(), &number, sizeof(DWORD));
    state().registry[{kSettingsKey, name}] = std::move(value);
}

} // namespace velmo::win

using velmo::win::state;

extern "C" {

DWORD WINAPI GetLastError()
{
    return velmo::win::lastError;
}
void WINAPI SetLastError(DWORD dwErrCode)
{
    velmo::win::lastError = dwErrCode;
}

// Gives the new value, so a reference count can be tested for zero on the result of the decrement.
LONG WINAPI InterlockedIncrement(LONG volatile* addend)
{
    return __atomic_add_fetch(addend, 1, __ATOMIC_SEQ_CST);
}
LONG WINAPI InterlockedDecrement(LONG volatile* addend)
{
    return __atomic_sub_fetch(addend, 1, __ATOMIC_SEQ_CST);
}
LONG WINAPI InterlockedCompareExchange(LONG volatile* destination, LONG exchange, LONG comparand)
{
    // On a mismatch the builtin writes what it found into comparand; on a match comparand already
    // equals it.
    __atomic_compare_exchange_n(destination, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
    return comparand; // the value found, whether or not it was exchanged
}

// Task memory is the C heap here.
LPVOID WINAPI CoTaskMemAlloc(SIZE_T cb)
{
    if (state().failTaskMemory)
        return nullptr;
    // malloc(0) may answer null, which a caller would take for a failure, so at least one byte is
    // asked for.
    return std::malloc(cb ? cb : 1);
}
void WINAPI CoTaskMemFree(LPVOID pv)
{
    std::free(pv);
}

// Global memory is the C heap here and never moves: locking gives the block itself.
LPVOID WINAPI GlobalLock(HGLOBAL hMem)
{
    return hMem;
}
BOOL WINAPI GlobalUnlock(HGLOBAL hMem)
{
    return hMem != nullptr;
}

// Null means success here, as on Windows. The block must have come from malloc.
HGLOBAL WINAPI GlobalFree(HGLOBAL hMem)
{
    std::free(hMem);
    return nullptr;
}

// The medium has one owner: if pUnkForRelease is set, that object is released and the memory is
// left to it; otherwise global memory is freed here.
void WINAPI ReleaseStgMedium(STGMEDIUM* pmedium)
{
    if (!pmedium)
        return;
    ++state().storageReleases;
    if (pmedium->pUnkForRelease)
        pmedium->pUnkForRelease->Release();
    else if (pmedium->tymed == TYMED_HGLOBAL)
        GlobalFree(pmedium->hGlobal);
    // Cleared so that a second release of the same medium only raises the count, freeing nothing
    // twice.
    pmedium->pUnkForRelease = nullptr;
    pmedium->hGlobal = nullptr;
}

// Serves the usual pair of calls: one without a buffer to learn the size, one with it to fetch the
// data. The checks run in a fixed order: arguments, key and value, type, size query, planned
// failure, buffer size.
LSTATUS WINAPI RegGetValueW(HKEY hkey, LPCWSTR lpSubKey, LPCWSTR lpValue, DWORD dwFlags, LPDWORD pdwType,
                            PVOID pvData, LPDWORD pcbData)
{
    auto& s = state();
    ++s.registryCalls;
    if (pvData && !pcbData)
        return ERROR_INVALID_PARAMETER;
    if (hkey != HKEY_CURRENT_USER)
        return ERROR_FILE_NOT_FOUND;
    auto it = s.registry.find({velmo::win::fromWide(lpSubKey), velmo::win::fromWide(lpValue)});
    if (it == s.registry.end())
        return ERROR_FILE_NOT_FOUND;
    const velmo::win::RegistryValue& value = it->second;
    // The value's type must be among those the caller allows in dwFlags; strings and DWORDs are
    // the two kinds known.
    const bool typeWanted = (value.type == REG_SZ && (dwFlags & RRF_RT_REG_SZ)) ||
                            (value.type == REG_DWORD && (dwFlags & RRF_RT_REG_DWORD));
    if (!typeWanted)
        return ERROR_UNSUPPORTED_TYPE;
    if (pdwType)
        *pdwType = value.type;
    const auto size = static_cast<DWORD>(value.bytes.size());
    if (!pvData) {
        if (pcbData)
            *pcbData = size;
        return ERROR_SUCCESS;
    }
    // Fires once, and only when data is asked for, so a test can let the size query succeed and
    // the read after it fail.
    if (s.failNextRegistryDataRead != 0) {
        const LONG error = s.failNextRegistryDataRead;
        s.failNextRegistryDataRead = 0;
        return error;
    }
    // The needed size is reported back so the caller can retry: a 6-byte value with room for 4
    // answers ERROR_MORE_DATA and 6.
    if (*pcbData < size) {
        *pcbData = size;
        return ERROR_MORE_DATA;
    }
    std::memcpy(pvData, value.bytes.data(), size);
    *pcbData = size;
    return ERROR_SUCCESS;
}

// Attributes planned by the test win over the disk; any other path is looked up for real. Each
// query is recorded first, so a test can see which paths were asked about.
DWORD WINAPI GetFileAttributesW(LPCWSTR lpFileName)
{
    auto& s = state();
    const std::u16string path = velmo::win::fromWide(lpFileName);
    s.attributeQueries.push_back(path);
    if (auto it = s.fileAttributes.find(path); it != s.fileAttributes.end()) {
        // A planned invalid value stands for a path that exists but can't be read, and its error
        // differs from that of a missing file.
        if (it->second == INVALID_FILE_ATTRIBUTES)
            SetLastError(ERROR_ACCESS_DENIED);
        return it->second;
    }
    bool directory = false;
    if (!velmo::win::fileExists(path, &directory)) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_FILE_ATTRIBUTES;
    }
    return directory ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
}

// The answer depends on the arguments: the number of names, the length of one name, or the
// characters copied. Lengths leave out the terminator, so a caller needs room for one more.
UINT WINAPI DragQueryFileW(HDROP hDrop, UINT iFile, LPWSTR lpszFile, UINT cch)
{
    if (!hDrop)
        return 0;
    const std::vector<std::u16string> names = velmo::win::droppedNames(hDrop);
    // This index asks for the number of names.
    if (iFile == 0xFFFFFFFFu)
        return static_cast<UINT>(names.size());
    if (iFile >= names.size())
        return 0;
    const std::u16string& name = names[iFile];
    if (!lpszFile)
        return static_cast<UINT>(name.size());
    if (cch == 0)
        return 0;
    // Keeps one place for the terminator: "a.txt" with cch 4 is cut to "a.t" and answers 3.
    const std::size_t n = std::min<std::size_t>(name.size(), cch - 1);
    std::copy_n(name.data(), n, lpszFile);
    lpszFile[n] = 0;
    return static_cast<UINT>(n);
}

BOOL WINAPI InsertMenuW(HMENU hMenu, UINT uPosition, UINT uFlags, UINT_PTR uIDNewItem, LPCWSTR lpNewItem)
{
    if (!hMenu) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The failure is planned on the menu itself, so one menu can refuse items while another
    // accepts them.
    if (hMenu->failInsert) {
        SetLastError(hMenu->failInsertError);
        return FALSE;
    }
    HMENU__::Item item;
    item.flags = uFlags;
    item.id = uIDNewItem;
    item.text = velmo::win::fromWide(lpNewItem);
    // By position; a position past the end appends, as Windows does.
    const std::size_t at = (uFlags & MF_BYPOSITION) ? std::min<std::size_t>(uPosition, hMenu->items.size())
                                                    : hMenu->items.size();
    hMenu->items.insert(hMenu->items.begin() + static_cast<std::ptrdiff_t>(at), std::move(item));
    return TRUE;
}

// Finds the item by position or by id, then applies the bitmap only; other mask bits are accepted
// without effect. A wrong cbSize is refused, which catches a caller that forgot to set it.
BOOL WINAPI SetMenuItemInfoW(HMENU hmenu, UINT item, BOOL fByPositon, LPCMENUITEMINFOW lpmii)
{
    if (!hmenu || !lpmii || lpmii->cbSize != sizeof(MENUITEMINFOW) || hmenu->failSetItemInfo) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    HMENU__::Item* target = nullptr;
    if (fByPositon) {
        if (item < hmenu->items.size())
            target = &hmenu->items[item];
    } else {
        for (auto& candidate : hmenu->items)
            if (candidate.id == item)
                target = &candidate;
    }
    if (!target) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (lpmii->fMask & MIIM_BITMAP)
        target->bitmap = lpmii->hbmpItem;
    return TRUE;
}

int WINAPI GetSystemMetrics(int nIndex)
{
    return (nIndex == SM_CXSMICON || nIndex == SM_CYSMICON) ? state().smallIconSize : 0;
}

// Records the request before anything can fail, so a test sees refused loads too. A planned error
// comes first; after that only an icon from an existing file is accepted. The file's content isn't
// read: the icon just remembers its path and the size asked for.
HANDLE WINAPI LoadImageW(HINSTANCE, LPCWSTR name, UINT type, int cx, int cy, UINT fuLoad)
{
    auto& s = state();
    s.imageLoads.push_back({velmo::win::fromWide(name), type, cx, cy, fuLoad});
    if (s.failLoadImage) {
        SetLastError(s.failLoadImage);
        return nullptr;
    }
    const std::u16string path = velmo::win::fromWide(name);
    bool directory = false;
    if (type != IMAGE_ICON || !(fuLoad & LR_LOADFROMFILE) || !velmo::win::fileExists(path, &directory) ||
        directory) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    auto* icon = new HICON__{path, cx, cy};
    s.liveIcons.insert(icon);
    return icon;
}

// Erasing compares only the pointer value, so an unknown or already destroyed icon answers FALSE
// without being dereferenced.
BOOL WINAPI DestroyIcon(HICON hIcon)
{
    if (state().liveIcons.erase(hIcon) == 0)
        return FALSE;
    delete hIcon;
    return TRUE;
}

HDC WINAPI CreateCompatibleDC(HDC)
{
    auto& s = state();
    if (s.failCreateDC)
        return nullptr;
    // A new DC starts with the stock bitmap selected, which is what the caller gets back from its
    // first SelectObject.
    auto* dc = new HDC__{&velmo::win::stockBitmap};
    s.liveDCs.insert(dc);
    return dc;
}

BOOL WINAPI DeleteDC(HDC hdc)
{
    auto& s = state();
    if (s.liveDCs.erase(hdc) == 0)
        return FALSE;
    // Counts a DC deleted before the stock bitmap was selected back, so a test can check that the
    // caller restored it.
    if (hdc->selected != &velmo::win::stockBitmap)
        ++s.dcsDeletedWithObjectSelected;
    delete hdc;
    return TRUE;
}

// Answers the object selected before, which the caller needs to restore the DC ahead of DeleteDC.
HGDIOBJ WINAPI SelectObject(HDC hdc, HGDIOBJ h)
{
    auto& s = state();
    if (!s.liveDCs.count(hdc) || !h)
        return nullptr;
    HGDIOBJ previous = hdc->selected;
    hdc->selected = h;
    return previous;
}

// Only bitmaps from CreateDIBSection can be deleted; the stock bitmap is not in the set and
// answers FALSE.
BOOL WINAPI DeleteObject(HGDIOBJ ho)
{
    auto* bitmap = static_cast<HBITMAP>(ho);
    if (state().liveBitmaps.erase(bitmap) == 0)
        return FALSE;
    delete bitmap;
    return TRUE;
}

HBITMAP WINAPI CreateDIBSection(HDC, const BITMAPINFO* pbmi, UINT usage, void** ppvBits, HANDLE, DWORD)
{
    auto& s = state();
    // Cleared first, so a failed call leaves no stale pixel pointer with the caller.
    if (ppvBits)
        *ppvBits = nullptr;
    // Accepts only uncompressed 32-bit sections, so that one element of pixels is one pixel.
    if (s.failCreateDIB || !pbmi || usage != DIB_RGB_COLORS || pbmi->bmiHeader.biSize != sizeof(BITMAPINFOHEADER) ||
        pbmi->bmiHeader.biPlanes != 1 || pbmi->bmiHeader.biBitCount != 32 ||
        pbmi->bmiHeader.biCompression != BI_RGB || pbmi->bmiHeader.biWidth <= 0 || pbmi->bmiHeader.biHeight == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto* bitmap = new HBITMAP__;
    bitmap->header = pbmi->bmiHeader;
    bitmap->width = pbmi->bmiHeader.biWidth;
    // A negative height marks rows stored top to bottom, so the size uses its absolute value: 16
    // by -16 gives 256 pixels. The sign stays readable in header.
    bitmap->height = std::abs(pbmi->bmiHeader.biHeight);
    // Fresh section memory is not promised to be clear: fill it with a pattern a missing clear shows.
    bitmap->pixels.assign(static_cast<std::size_t>(bitmap->width) * static_cast<std::size_t>(bitmap->height),
                          0xCDCDCDCDu);
    s.liveBitmaps.insert(bitmap);
    // Points into the bitmap's own pixels, so it is valid until DeleteObject or resetDoubles,
    // provided the vector is never resized.
    if (ppvBits)
        *ppvBits = bitmap->pixels.data();
    return bitmap;
}

// Draws only with a live DC, a live icon and a live section bitmap selected; with the stock bitmap
// still selected it answers FALSE.
BOOL WINAPI DrawIconEx(HDC hdc, int xLeft, int yTop, HICON hIcon, int cxWidth, int cyWidth, UINT, HBRUSH,
                       UINT diFlags)
{
    auto& s = state();
    if (s.failDrawIcon || !s.liveDCs.count(hdc) || !s.liveIcons.count(hIcon) || !(diFlags & DI_NORMAL))
        return FALSE;
    auto* bitmap = static_cast<HBITMAP>(hdc->selected);
    if (!s.liveBitmaps.count(bitmap))
        return FALSE;
    // Clipped to the bitmap and painted as a checkerboard, so a test sees both drawn and untouched
    // pixels: (0, 0) is painted, (1, 0) is not.
    for (int y = std::max(0, yTop); y < std::min(bitmap->height, yTop + cyWidth); ++y)
        for (int x = std::max(0, xLeft); x < std::min(bitmap->width, xLeft + cxWidth); ++x)
            if ((x + y) % 2 == 0)
                bitmap->pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(bitmap->width) +
                               static_cast<std::size_t>(x)] = velmo::win::kDrawnIconPixel;
    return TRUE;
}

// Starts nothing: it records how it was called and hands out fixed handles and ids. The record is
// added before the checks, so refused launches appear in it as well.
BOOL WINAPI CreateProcessW(LPCWSTR lpApplicationName, LPWSTR lpCommandLine,
                           LPSECURITY_ATTRIBUTES lpProcessAttributes, LPSECURITY_ATTRIBUTES lpThreadAttributes,
                           BOOL bInheritHandles, DWORD dwCreationFlags, LPVOID lpEnvironment,
                           LPCWSTR lpCurrentDirectory, LPSTARTUPINFOW lpStartupInfo,
                           LPPROCESS_INFORMATION lpProcessInformation)
{
    auto& s = state();
    velmo::win::ProcessLaunch launch;
    launch.applicationName = lpApplicationName != nullptr;
    launch.commandLine = velmo::win::fromWide(lpCommandLine);
    launch.processAttributes = lpProcessAttributes != nullptr;
    launch.threadAttributes = lpThreadAttributes != nullptr;
    launch.inheritHandles = bInheritHandles;
    launch.creationFlags = dwCreationFlags;
    launch.environment = lpEnvironment != nullptr;
    launch.hasDirectory = lpCurrentDirectory != nullptr;
    launch.directory = velmo::win::fromWide(lpCurrentDirectory);
    if (lpStartupInfo) {
        launch.startupSize = lpStartupInfo->cb;
        // Comparing with a zeroed structure of the same cb shows whether the caller left all other
        // startup fields clear.
        STARTUPINFOW zero{};
        zero.cb = lpStartupInfo->cb;
        launch.startupRestZero = std::memcmp(&zero, lpStartupInfo, sizeof(STARTUPINFOW)) == 0;
    }
    s.launches.push_back(std::move(launch));
    if (!lpStartupInfo || !lpProcessInformation || !lpCommandLine) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // With only failProcessStartWithoutError set, the last error becomes 0, for callers that must
    // cope with a failure giving no reason.
    if (s.failProcessStart || s.failProcessStartWithoutError) {
        SetLastError(s.failProcessStart);
        return FALSE;
    }
    lpProcessInformation->hProcess = &velmo::win::processHandle;
    lpProcessInformation->hThread = &velmo::win::threadHandle;
    lpProcessInformation->dwProcessId = 4242;
    lpProcessInformation->dwThreadId = 4243;
    return TRUE;
}

// Logs each close by name and in order, so a test can check that both handles of a launch were
// closed. Any other handle answers FALSE and is not logged.
BOOL WINAPI CloseHandle(HANDLE hObject)
{
    if (hObject == &velmo::win::processHandle)
        state().closedHandles.push_back("process");
    else if (hObject == &velmo::win::threadHandle)
        state().closedHandles.push_back("thread");
    else
        return FALSE;
    return TRUE;
}

void WINAPI DisableThreadLibraryCalls(HINSTANCE) {}
}

#endif
