/*
 * Adds a compare entry for two selected files or two selected folders to the Windows Explorer
 * context menu. One COM object serves two shell routes. On the classic route Initialize stores the
 * dropped names in paths, QueryContextMenu inserts the item and InvokeCommand starts the
 * comparison, so Initialize has to come first. On the IExplorerCommand route the shell passes the
 * selection to each call, and GetState and Invoke judge it afresh through selectionAccepted
 * without touching paths. Both routes end in launchCompare, which builds a command line from the
 * settings and starts the process.
 */
#include "explorer_compare/compare_menu.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "platform/c_guard.h"

namespace velmo::compare {

namespace {

constexpr char kVerbA[] = "VelmoCompare";
constexpr WCHAR kVerbW[] = VELMO_WIDE("VelmoCompare");
// The length without the terminator, 12 characters. It serves both spellings, so the two literals
// must stay the same text.
constexpr std::size_t kVerbLength = sizeof(kVerbA) - 1;
// CreateProcessW allows 32767 characters including the terminating null, which size() does not
// count.
constexpr std::size_t kMaxCommandLine = 32766;

WideString menuText()
{
    WideString text = readSetting(VELMO_WIDE("MenuText"));
    return text.empty() ? WideString(kDefaultMenuText) : text;
}

// A copy in task memory, which the caller frees with CoTaskMemFree.
HRESULT toTaskMemory(const WideString& text, LPWSTR* out)
{
    // One extra character for the terminator written below.
    auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(WCHAR)));
    if (!copy)
        return E_OUTOFMEMORY;
    std::copy(text.begin(), text.end(), copy);
    copy[text.size()] = 0;
    *out = copy;
    return S_OK;
}

// Writes at most capacity - 1 characters of the verb and a terminator.
template <class Char>
HRESULT copyVerb(const Char* verb, Char* buffer, UINT capacity)
{
    // The caller must pass a capacity of at least 1: the buffer is written even on refusal, and
    // capacity - 1 would wrap around at 0.
    if (capacity > static_cast<UINT>(std::numeric_limits<int>::max())) {
        buffer[0] = 0;
        return E_INVALIDARG;
    }
    // A capacity of 13 takes the whole verb. A capacity of 8 gives n = 7, so the buffer holds
    // "VelmoCo" and the result is the insufficient-buffer error.
    const std::size_t n = std::min<std::size_t>(kVerbLength, capacity - 1);
    std::copy_n(verb, n, buffer);
    buffer[n] = 0;
    return n == kVerbLength ? S_OK : HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
}

// Releases the storage medium on every way out of Initialize.
struct MediumRelease {
    STGMEDIUM* medium;
    ~MediumRelease() { ReleaseStgMedium(medium); }
};

// Frees a shell-returned name on every way out.
struct TaskText {
    LPWSTR text = nullptr;
    ~TaskText() { CoTaskMemFree(text); }
};

// The name of dropped entry index, read at its full length.
WideString droppedName(HDROP drop, UINT index)
{
    // Without a buffer the call answers the length without the terminator, hence the added 1 in
    // the two lines below.
    const UINT length = DragQueryFileW(drop, index, nullptr, 0);
    std::vector<WCHAR> name(static_cast<std::size_t>(length) + 1, 0);
    const UINT read = DragQueryFileW(drop, index, name.data(), length + 1);
    return WideString(name.data(), std::min(read, length));
}

} // namespace

// Accepts exactly two file system items that are both folders or both not folders. Any failing
// shell call counts as a refusal.
bool selectionAccepted(IShellItemArray* items)
{
    if (!items)
        return false;
    DWORD count = 0;
    if (FAILED(items->GetCount(&count)) || count != 2)
        return false;
    SFGAOF firstFolder = 0;
    for (DWORD i = 0; i < 2; ++i) {
        IShellItem* item = nullptr;
        if (FAILED(items->GetItemAt(i, &item)) || !item)
            return false;
        SFGAOF attributes = 0;
        const HRESULT hr = item->GetAttributes(SFGAO_FILESYSTEM | SFGAO_FOLDER, &attributes);
        // Released before the result is examined, so the returns below cannot leak the item.
        item->Release();
        if (FAILED(hr) || !(attributes & SFGAO_FILESYSTEM))
            return false;
        if (i == 0)
            firstFolder = attributes & SFGAO_FOLDER;
        else if ((attributes & SFGAO_FOLDER) != firstFolder)
            return false;
    }
    return true;
}

WideString quoteArgument(const WideString& path)
{
    WideString out;
    out.reserve(path.size() + 2);
    out += WCHAR('"');
    std::size_t backslashes = 0;
    for (const WCHAR c : path) {
        if (c == WCHAR('\\')) {
            ++backslashes;
        } else if (c == WCHAR('"')) {
            // Each pending backslash is doubled, and one more escapes the quote itself: one
            // backslash before a quote becomes three.
            out.append(2 * backslashes + 1, WCHAR('\\'));
            out += c;
            backslashes = 0;
        } else {
            out.append(backslashes, WCHAR('\\'));
            out += c;
            backslashes = 0;
        }
    }
    // Trailing backslashes stand before the closing quote. Left single, an odd number of them
    // would escape it and the argument would run on.
    out.append(2 * backslashes, WCHAR('\\'));
    out += WCHAR('"');
    return out;
}

HRESULT launchCompare(const std::vector<WideString>& paths)
{
    if (paths.size() != 2)
        return E_INVALIDARG;
    const WideString command = readSetting(VELMO_WIDE("Command"));
    if (command.empty())
        return E_FAIL;
    // The command setting goes in as it stands, so it may carry arguments of its own, and any
    // quoting of its program path belongs in the setting. Only the two paths are quoted here.
    WideString line = command + VELMO_WIDE(" --compare ") + quoteArgument(paths[0]) + VELMO_WIDE(" ") +
                      quoteArgument(paths[1]);
    if (line.size() > kMaxCommandLine)
        return HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);

    STARTUPINFOW startup;
    std::memset(&startup, 0, sizeof(startup));
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    const WideString directory = readSetting(VELMO_WIDE("WorkingDirectory"));
    // CreateProcessW may write into the command line, so it gets the local, modifiable string.
    // Without an application name it takes the program from the start of that line. An empty
    // directory setting becomes null, which lets the new process inherit the current directory.
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                        directory.empty() ? nullptr : directory.c_str(), &startup, &process)) {
        const DWORD error = GetLastError();
        return error != 0 ? HRESULT_FROM_WIN32(error) : E_FAIL; // a failed start never reads as success
    }
    // Closing the handles does not end the process; the comparison runs on and nobody waits for
    // it.
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return S_OK;
}

CompareMenu::CompareMenu()
{
    moduleAddRef();
}

CompareMenu::~CompareMenu()
{
    // A menu item refers to the bitmap without owning it, so it is kept for the life of the object
    // and deleted here.
    if (menuBitmap)
        DeleteObject(menuBitmap);
    moduleRelease();
}

HRESULT CompareMenu::QueryInterface(REFIID riid, void** ppv)
{
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    // COM identity requires the same pointer for each IUnknown request, so IUnknown is always
    // answered through the IShellExtInit base. The casts matter because each interface base has
    // its own address within the object.
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IShellExtInit))
        *ppv = static_cast<IShellExtInit*>(this);
    else if (IsEqualIID(riid, IID_IContextMenu))
        *ppv = static_cast<IContextMenu*>(this);
    else if (IsEqualIID(riid, IID_IExplorerCommand))
        *ppv = static_cast<IExplorerCommand*>(this);
    else
        return E_NOINTERFACE;
    AddRef();
    return S_OK;
}

ULONG CompareMenu::AddRef()
{
    return static_cast<ULONG>(InterlockedIncrement(&refCount));
}

ULONG CompareMenu::Release()
{
    // The count is kept in a local because refCount no longer exists after the delete.
    const LONG count = InterlockedDecrement(&refCount);
    if (count == 0)
        delete this;
    return static_cast<ULONG>(count);
}

// Appends the two names to paths, which must be empty on entry because the second round reads
// paths[0] as the first name. A refusal can leave one name behind, which Initialize clears.
bool CompareMenu::acceptDropped(HDROP drop)
{
    DWORD firstAttributes = 0;
    for (UINT i = 0; i < 2; ++i) {
        WideString name = droppedName(drop, i);
        const DWORD attributes = GetFileAttributesW(name.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES)
            return false;
        if (i == 0) {
            firstAttributes = attributes;
        } else {
            // The first entry is looked at again: both must still be of one kind.
            firstAttributes = GetFileAttributesW(paths[0].c_str());
            if (firstAttributes == INVALID_FILE_ATTRIBUTES ||
                (attributes & FILE_ATTRIBUTE_DIRECTORY) != (firstAttributes & FILE_ATTRIBUTE_DIRECTORY))
                return false;
        }
        paths.push_back(std::move(name));
    }
    return true;
}

HRESULT CompareMenu::Initialize(PCIDLIST_ABSOLUTE, IDataObject* data, HKEY)
{
    return cGuard(E_OUTOFMEMORY, [&]() -> HRESULT {
        // Cleared first, so that a repeated or failed call leaves no earlier selection to act on.
        paths.clear();
        if (!data)
            return E_INVALIDARG;
        FORMATETC format{CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
        STGMEDIUM medium{};
        const HRESULT hr = data->GetData(&format, &medium);
        if (FAILED(hr))
            return hr;
        // Declared after GetData has succeeded, since there is no medium to release before that.
        MediumRelease release{&medium};
        if (medium.tymed != TYMED_HGLOBAL)
            return S_OK;
        if (auto drop = static_cast<HDROP>(GlobalLock(medium.hGlobal))) {
            // The index 0xFFFFFFFF asks for the number of entries. With any count other than two,
            // no name is read.
            const bool accepted = DragQueryFileW(drop, 0xFFFFFFFFu, nullptr, 0) == 2 && acceptDropped(drop);
            GlobalUnlock(medium.hGlobal);
            if (!accepted)
                paths.clear();
        }
        // An unsuitable selection is not an error: paths stays empty, and QueryContextMenu then
        // adds nothing.
        return S_OK;
    });
}

HBITMAP CompareMenu::buildMenuBitmap() const
{
    const WideString iconPath = readSetting(VELMO_WIDE("Icon"));
    if (iconPath.empty())
        return nullptr;
    const int cx = GetSystemMetrics(SM_CXSMICON);
    const int cy = GetSystemMetrics(SM_CYSMICON);
    auto icon = static_cast<HICON>(LoadImageW(nullptr, iconPath.c_str(), IMAGE_ICON, cx, cy, LR_LOADFROMFILE));
    if (!icon)
        return nullptr;

    BITMAPINFO info;
    std::memset(&info, 0, sizeof(info));
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = cx;
    info.bmiHeader.biHeight = -cy; // top-down rows
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;

    bool drawn = false;
    HBITMAP bitmap = nullptr;
    if (HDC dc = CreateCompatibleDC(nullptr)) {
        void* bits = nullptr;
        bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
        if (bitmap && bits && cx > 0 && cy > 0) {
            // Zeroed pixels have alpha 0, so the parts the icon does not cover stay transparent. A
            // 16 by 16 icon takes 1024 bytes.
            std::memset(bits, 0, static_cast<std::size_t>(cx) * static_cast<std::size_t>(cy) * 4);
            if (HGDIOBJ previous = SelectObject(dc, bitmap)) {
                drawn = DrawIconEx(dc, 0, 0, icon, cx, cy, 0, nullptr, DI_NORMAL) != FALSE;
                // The bitmap has to leave the device context before it can be deleted or used in a
                // menu.
                SelectObject(dc, previous);
            }
        }
        DeleteDC(dc);
    }
    DestroyIcon(icon);
    // A bitmap that was not drawn is dropped, and the null result leaves the menu item without a
    // picture.
    if (!drawn && bitmap) {
        DeleteObject(bitmap);
        bitmap = nullptr;
    }
    return bitmap;
}

HRESULT CompareMenu::QueryContextMenu(HMENU menu, UINT index, UINT firstId, UINT lastId, UINT flags)
{
    return cGuard(E_OUTOFMEMORY, [&]() -> HRESULT {
        // Nothing is added when the shell wants just the default item, when no valid pair is
        // stored or when the id range is empty. The code 0 reports no ids used.
        if ((flags & CMF_DEFAULTONLY) || paths.size() != 2 || lastId < firstId)
            return MAKE_HRESULT(SEVERITY_SUCCESS, FACILITY_NULL, 0);
        const WideString text = menuText();
        if (!InsertMenuW(menu, index, MF_BYPOSITION | MF_STRING, firstId, text.c_str()))
            return HRESULT_FROM_WIN32(GetLastError());
        // Built once and reused by later calls; after a failure the next call tries again.
        if (!menuBitmap)
            menuBitmap = buildMenuBitmap();
        if (menuBitmap) {
            MENUITEMINFOW item;
            std::memset(&item, 0, sizeof(item));
            item.cbSize = sizeof(item);
            item.fMask = MIIM_BITMAP;
            item.hbmpItem = menuBitmap;
            // FALSE makes the call look the item up by its id, not its position. The result is
            // ignored because the item works without a picture.
            SetMenuItemInfoW(menu, firstId, FALSE, &item);
        }
        // The code is the largest id offset used plus one: the single item has offset 0, so 1.
        return MAKE_HRESULT(SEVERITY_SUCCESS, FACILITY_NULL, 1);
    });
}

HRESULT CompareMenu::InvokeCommand(CMINVOKECOMMANDINFO* info)
{
    return cGuard(E_OUTOFMEMORY, [&]() -> HRESULT {
        // lpVerb holds either a string pointer or an id offset in its low word. Only offset 0, the
        // inserted item, is accepted, so a verb passed as a string is refused.
        if (!info || !IS_INTRESOURCE(info->lpVerb) || LOWORD(info->lpVerb) != 0 || paths.size() != 2)
            return E_INVALIDARG;
        return launchCompare(paths);
    });
}

HRESULT CompareMenu::GetCommandString(UINT_PTR command, UINT type, UINT*, CHAR* buffer, UINT capacity)
{
    if (command != 0)
        return E_INVALIDARG;
    switch (type) {
    case GCS_VALIDATEA:
    case GCS_VALIDATEW:
        return S_OK;
    case GCS_VERBA:
    case GCS_VERBW:
        // Refusing a capacity of 0 here keeps the precondition of copyVerb.
        if (!buffer || capacity == 0)
            return E_NOTIMPL;
        // The interface types the buffer as CHAR for both forms; for the wide verb it holds
        // WCHARs, and capacity counts characters.
        if (type == GCS_VERBW)
            return copyVerb(kVerbW, reinterpret_cast<WCHAR*>(buffer), capacity);
        return copyVerb(kVerbA, buffer, capacity);
    default:
        return E_NOTIMPL;
    }
}

// The selection plays no part in the title. The text is allocated with CoTaskMemAlloc, and the
// caller frees it.
HRESULT CompareMenu::GetTitle(IShellItemArray*, LPWSTR* name)
{
    if (!name)
        return E_POINTER;
    *name = nullptr;
    return cGuard(E_OUTOFMEMORY, [&] { return toTaskMemory(menuText(), name); });
}

HRESULT CompareMenu::GetToolTip(IShellItemArray* items, LPWSTR* tip)
{
    return GetTitle(items, tip);
}

HRESULT CompareMenu::GetIcon(IShellItemArray*, LPWSTR* icon)
{
    if (!icon)
        return E_POINTER;
    *icon = nullptr;
    return cGuard(E_OUTOFMEMORY, [&]() -> HRESULT {
        const WideString path = readSetting(VELMO_WIDE("Icon"));
        if (path.empty())
            return E_NOTIMPL;
        return toTaskMemory(path, icon);
    });
}

HRESULT CompareMenu::GetCanonicalName(GUID* name)
{
    if (!name)
        return E_POINTER;
    *name = kCompareCommandId;
    return S_OK;
}

// An unsuitable selection hides the command instead of greying it out.
HRESULT CompareMenu::GetState(IShellItemArray* items, BOOL, EXPCMDSTATE* state)
{
    if (!state)
        return E_POINTER;
    *state = selectionAccepted(items) ? ECS_ENABLED : ECS_HIDDEN;
    return S_OK;
}

HRESULT CompareMenu::Invoke(IShellItemArray* items, IBindCtx*)
{
    return cGuard(E_OUTOFMEMORY, [&]() -> HRESULT {
        // Checked again because the selection comes with this call, and an earlier GetState answer
        // is not kept.
        if (!selectionAccepted(items))
            return E_INVALIDARG;
        std::vector<WideString> chosen;
        for (DWORD i = 0; i < 2; ++i) {
            IShellItem* item = nullptr;
            HRESULT hr = items->GetItemAt(i, &item);
            if (FAILED(hr))
                return hr;
            if (!item)
                return E_FAIL;
            // Declared inside the loop, so each name is freed at the end of its round, after
            // chosen has copied it.
            TaskText name;
            hr = item->GetDisplayName(SIGDN_FILESYSPATH, &name.text);
            item->Release();
            if (FAILED(hr))
                return hr;
            chosen.emplace_back(name.text ? name.text : VELMO_WIDE(""));
        }
        return launchCompare(chosen);
    });
}

HRESULT CompareMenu::GetFlags(EXPCMDFLAGS* flags)
{
    if (!flags)
        return E_POINTER;
    *flags = ECF_DEFAULT;
    return S_OK;
}

HRESULT CompareMenu::EnumSubCommands(IEnumExplorerCommand** commands)
{
    if (!commands)
        return E_POINTER;
    *commands = nullptr;
    // There are no subcommands, in keeping with the default flags from GetFlags.
    return E_NOTIMPL;
}

} // namespace velmo::compare
