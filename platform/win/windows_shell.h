// The slice of the Windows shell, COM, registry, GDI and process interfaces that the compare extension
// calls. On Windows the system headers provide all of it; elsewhere these are our own declarations with
// the same names, signatures, layouts and values, so the extension's code is the same on both sides.
// Off Windows the functions are test doubles (windows_double.h): they record what they were asked and
// can be told to fail; nothing is drawn and no process is started.
#pragma once

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>
#include <shobjidl.h>
#else

#include <cstddef>
#include <cstdint>

#include "velmo_explorer_compare.h" // HRESULT and GUID, shared with the public header

#define STDMETHODCALLTYPE
#define WINAPI
// The macro already holds the return type, so a declaration goes straight on with the function
// name. C linkage keeps the name unmangled, which lets a program that loads the shared library
// find it by its plain spelling.
#define STDAPI extern "C" HRESULT

// ---- Scalar types (LONG and DWORD are 32 bits, as on Windows) ----
using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using LONG = std::int32_t;
using ULONG = std::uint32_t;
using UINT = std::uint32_t;
using INT = std::int32_t;
using BOOL = std::int32_t;
using LSTATUS = LONG;
using ULONG_PTR = std::uintptr_t;
using UINT_PTR = std::uintptr_t;
using SIZE_T = std::size_t;
using CHAR = char;
using WCHAR = char16_t; // Windows' 16-bit UTF-16 code unit
using LPSTR = CHAR*;
using LPCSTR = const CHAR*;
using LPWSTR = WCHAR*;
using LPCWSTR = const WCHAR*;
using LPVOID = void*;
using PVOID = void*;
using LPDWORD = DWORD*;
using CLIPFORMAT = WORD;
// GUID comes from the public header, so its layout is checked here: 4 + 2 + 2 + 8 bytes make 16
// with no padding.
static_assert(sizeof(GUID) == 16 && offsetof(GUID, Data2) == 4 && offsetof(GUID, Data3) == 6 &&
              offsetof(GUID, Data4) == 8);
using CLSID = GUID;
using IID = GUID;
using REFIID = const IID&;
using REFCLSID = const IID&;
using REFGUID = const GUID&;

#ifndef TRUE
#define TRUE 1
#define FALSE 0
#endif

// Handles are distinct opaque pointer types, as Windows declares them.
#define VELMO_DECLARE_HANDLE(name)                                                                                  \
    struct name##__;                                                                                                \
    using name = name##__*
VELMO_DECLARE_HANDLE(HKEY);
// The macro makes the struct tag by adding two underscores. windows_double.h completes HMENU__,
// HICON__, HDC__ and HBITMAP__ under those tags, so renaming a handle here breaks the match with
// its record there.
VELMO_DECLARE_HANDLE(HMENU);
VELMO_DECLARE_HANDLE(HWND);
VELMO_DECLARE_HANDLE(HINSTANCE);
VELMO_DECLARE_HANDLE(HICON);
VELMO_DECLARE_HANDLE(HDC);
VELMO_DECLARE_HANDLE(HBITMAP);
VELMO_DECLARE_HANDLE(HBRUSH);
VELMO_DECLARE_HANDLE(HDROP);
#undef VELMO_DECLARE_HANDLE
using HANDLE = void*;
using HGLOBAL = void*;
using HGDIOBJ = void*;

struct ITEMIDLIST;
using PCIDLIST_ABSOLUTE = const ITEMIDLIST*;

// ---- Result codes ----
#define S_OK ((HRESULT)0)
// This is a success code too: SUCCEEDED(S_FALSE) is true, so code that must tell the two apart has
// to compare with S_OK.
#define S_FALSE ((HRESULT)1)
#define E_NOTIMPL ((HRESULT)0x80004001)
#define E_NOINTERFACE ((HRESULT)0x80004002)
#define E_POINTER ((HRESULT)0x80004003)
#define E_FAIL ((HRESULT)0x80004005)
#define E_OUTOFMEMORY ((HRESULT)0x8007000E)
// The same value as HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER): 87 is 0x57. E_OUTOFMEMORY has no
// such twin here, since ERROR_NOT_ENOUGH_MEMORY (8) converts to 0x80070008, not 0x8007000E.
#define E_INVALIDARG ((HRESULT)0x80070057)
#define CLASS_E_NOAGGREGATION ((HRESULT)0x80040110)
#define CLASS_E_CLASSNOTAVAILABLE ((HRESULT)0x80040111)
// Success is decided by the sign alone. The failure codes have their top bit set, which makes them
// negative once cast to the signed 32-bit HRESULT.
#define SUCCEEDED(hr) (((HRESULT)(hr)) >= 0)
#define FAILED(hr) (((HRESULT)(hr)) < 0)
// The code is not masked, so it must fit 16 bits or it spills into the facility. With severity and
// facility 0 the result is the code itself: a code of 3 gives the success value 3.
#define MAKE_HRESULT(sev, fac, code)                                                                                \
    ((HRESULT)(((std::uint32_t)(sev) << 31) | ((std::uint32_t)(fac) << 16) | ((std::uint32_t)(code))))
#define SEVERITY_SUCCESS 0
#define FACILITY_NULL 0

// These are plain positive numbers, not HRESULTs: FAILED(ERROR_ACCESS_DENIED) is false. Pass them
// through HRESULT_FROM_WIN32 before returning them from a COM method.
#define ERROR_SUCCESS 0L
#define ERROR_FILE_NOT_FOUND 2L
#define ERROR_ACCESS_DENIED 5L
#define ERROR_NOT_ENOUGH_MEMORY 8L
#define ERROR_INVALID_PARAMETER 87L
#define ERROR_INSUFFICIENT_BUFFER 122L
#define ERROR_MORE_DATA 234L
#define ERROR_FILENAME_EXCED_RANGE 206L
#define ERROR_UNSUPPORTED_TYPE 1630L

// Zero and values that are already negative HRESULTs pass through unchanged; a positive code keeps
// its low 16 bits under 0x8007, so 5 becomes 0x80070005. Because 0 stays S_OK, a call that failed
// without setting a last error would convert to success, and the caller must choose a failure code
// itself.
inline HRESULT HRESULT_FROM_WIN32(unsigned long x)
{
    return static_cast<HRESULT>(x) <= 0 ? static_cast<HRESULT>(x)
                                        : static_cast<HRESULT>((x & 0x0000FFFFu) | 0x80070000u);
}

// Fields are compared one by one, and the three cheap tests come first, so ids that differ in
// their leading numbers never reach the byte loop.
inline bool operator==(const GUID& a, const GUID& b)
{
    if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3)
        return false;
    for (int i = 0; i < 8; ++i)
        if (a.Data4[i] != b.Data4[i])
            return false;
    return true;
}
inline bool IsEqualGUID(REFGUID a, REFGUID b)
{
    return a == b;
}
// IID and CLSID are both aliases of GUID, so the compiler does not notice a class id passed where
// an interface id is meant.
inline bool IsEqualIID(REFIID a, REFIID b)
{
    return a == b;
}
inline bool IsEqualCLSID(REFCLSID a, REFCLSID b)
{
    return a == b;
}

// Interface ids of the interfaces below.
inline constexpr IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
// The classic COM ids share the tail C0...46 and differ in the first number, so a slip in that one
// number names another interface. The values must equal the system's, because both sides of a
// QueryInterface call compare them.
inline constexpr IID IID_IClassFactory = {0x00000001, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IDataObject = {0x0000010E, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IContextMenu = {0x000214E4, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IShellExtInit = {0x000214E8, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IExplorerCommand = {
    0xA08CE4D0, 0xFA25, 0x44AB, {0xB5, 0x7C, 0xC7, 0xB1, 0xC3, 0x23, 0xE0, 0xB9}};
inline constexpr IID IID_IShellItem = {0x43826D1E, 0xE718, 0x42EE, {0xBC, 0x55, 0xA1, 0xE2, 0x61, 0xC3, 0x7B, 0xFE}};
inline constexpr IID IID_IShellItemArray = {
    0xB63EA76D, 0x1F85, 0x456F, {0xA1, 0x9C, 0x48, 0x15, 0x9E, 0xFA, 0x85, 0x8B}};

// ---- COM interfaces, every method in its table slot order ----
struct IUnknown {
    // On success the returned pointer carries a reference that the caller must release; on failure
    // the out pointer is set to null.
    virtual HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) = 0;
    virtual ULONG STDMETHODCALLTYPE AddRef() = 0;
    // There is no virtual destructor in this interface, and adding one would put extra entries in
    // the method table and shift the slots of the derived interfaces. An object therefore destroys
    // itself from its own Release when the count reaches zero.
    virtual ULONG STDMETHODCALLTYPE Release() = 0;
};

struct IClassFactory : IUnknown {
    // A non-null pUnkOuter asks for aggregation; a class without support for it answers
    // CLASS_E_NOAGGREGATION.
    virtual HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) = 0;
    virtual HRESULT STDMETHODCALLTYPE LockServer(BOOL fLock) = 0;
};

// These types appear just as pointers in the signatures below, so an incomplete declaration is
// enough to keep the method slots and argument sizes right.
struct DVTARGETDEVICE;
struct IEnumFORMATETC;
struct IAdviseSink;
struct IEnumSTATDATA;
struct IStream;
struct IStorage;
struct IBindCtx;
struct IPropertyStore;
struct IEnumShellItems;
struct IEnumExplorerCommand;

#define CF_HDROP 15
#define DVASPECT_CONTENT 1
#define TYMED_HGLOBAL 1

// On 64-bit builds six bytes of padding follow cfFormat so that ptd starts at 8.
struct FORMATETC {
    CLIPFORMAT cfFormat;
    DVTARGETDEVICE* ptd;
    DWORD dwAspect;
    LONG lindex;
    DWORD tymed;
};

// tymed tells which union member is valid; read hGlobal just when it is TYMED_HGLOBAL.
// pUnkForRelease decides who frees the content: when it is null the receiver owns it, otherwise
// that object is released instead. ReleaseStgMedium handles both cases.
struct STGMEDIUM {
    DWORD tymed;
    union {
        HBITMAP hBitmap;
        HGLOBAL hGlobal;
        LPWSTR lpszFileName;
        IStream* pstm;
        IStorage* pstg;
    };
    IUnknown* pUnkForRelease;
};

struct IDataObject : IUnknown {
    // A successful call hands the medium to the caller, who must finish with ReleaseStgMedium.
    virtual HRESULT STDMETHODCALLTYPE GetData(FORMATETC* pformatetcIn, STGMEDIUM* pmedium) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDataHere(FORMATETC* pformatetc, STGMEDIUM* pmedium) = 0;
    virtual HRESULT STDMETHODCALLTYPE QueryGetData(FORMATETC* pformatetc) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetCanonicalFormatEtc(FORMATETC* pformatectIn, FORMATETC* pformatetcOut) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetData(FORMATETC* pformatetc, STGMEDIUM* pmedium, BOOL fRelease) = 0;
    virtual HRESULT STDMETHODCALLTYPE EnumFormatEtc(DWORD dwDirection, IEnumFORMATETC** ppenumFormatEtc) = 0;
    virtual HRESULT STDMETHODCALLTYPE DAdvise(FORMATETC* pformatetc, DWORD advf, IAdviseSink* pAdvSink,
                                              DWORD* pdwConnection) = 0;
    virtual HRESULT STDMETHODCALLTYPE DUnadvise(DWORD dwConnection) = 0;
    virtual HRESULT STDMETHODCALLTYPE EnumDAdvise(IEnumSTATDATA** ppenumAdvise) = 0;
};

struct IShellExtInit : IUnknown {
    // The shell calls this before it asks for menu items. The data object is borrowed for the
    // call, so keeping it longer takes an AddRef.
    virtual HRESULT STDMETHODCALLTYPE Initialize(PCIDLIST_ABSOLUTE pidlFolder, IDataObject* pdtobj,
                                                 HKEY hkeyProgID) = 0;
};

#define CMF_NORMAL 0x00000000u
#define CMF_DEFAULTONLY 0x00000001u
// The wide kinds are the narrow ones plus 4: 0, 1, 2 become 4, 5, 6. GCS_VERBA is 0, so it has to
// be compared for equality, not tested as a bit.
#define GCS_VERBA 0x00000000u
#define GCS_HELPTEXTA 0x00000001u
#define GCS_VALIDATEA 0x00000002u
#define GCS_VERBW 0x00000004u
#define GCS_HELPTEXTW 0x00000005u
#define GCS_VALIDATEW 0x00000006u

struct CMINVOKECOMMANDINFO {
    DWORD cbSize;
    DWORD fMask;
    HWND hwnd;
    // Either a pointer to a verb string or a small command offset stored in the pointer itself.
    // Test it with IS_INTRESOURCE before reading it as text, or an offset is followed as an
    // address.
    LPCSTR lpVerb;
    LPCSTR lpParameters;
    LPCSTR lpDirectory;
    int nShow;
    DWORD dwHotKey;
    HANDLE hIcon;
};
using LPCMINVOKECOMMANDINFO = CMINVOKECOMMANDINFO*;

// True when nothing is set above the low 16 bits: 1 >> 16 is 0, so a pointer value of 1 is a
// number, which LOWORD then extracts.
#define IS_INTRESOURCE(r) ((((ULONG_PTR)(r)) >> 16) == 0)
#define LOWORD(l) ((WORD)(((ULONG_PTR)(l)) & 0xFFFF))

struct IContextMenu : IUnknown {
    // Command ids must lie from idCmdFirst to idCmdLast. The success value carries the highest
    // offset used plus one, so one item at offset 0 returns 1; InvokeCommand later receives the
    // offset, not the full id.
    virtual HRESULT STDMETHODCALLTYPE QueryContextMenu(HMENU hmenu, UINT indexMenu, UINT idCmdFirst, UINT idCmdLast,
                                                       UINT uFlags) = 0;
    virtual HRESULT STDMETHODCALLTYPE InvokeCommand(CMINVOKECOMMANDINFO* pici) = 0;
    // pszName is typed as narrow text even for the wide kinds, where it really points to 16-bit
    // units. cchMax counts characters, including the terminator, not bytes.
    virtual HRESULT STDMETHODCALLTYPE GetCommandString(UINT_PTR idCmd, UINT uType, UINT* pReserved, CHAR* pszName,
                                                       UINT cchMax) = 0;
};

using SFGAOF = ULONG;
#define SFGAO_FOLDER 0x20000000u
#define SFGAO_FILESYSTEM 0x40000000u

enum SIGDN : std::int32_t {
    SIGDN_NORMALDISPLAY = 0,
    // The value does not fit a positive int32, so it is cast to its negative counterpart; the
    // fixed underlying type keeps the enum at 32 bits.
    SIGDN_FILESYSPATH = static_cast<std::int32_t>(0x80058000),
};
enum SIATTRIBFLAGS : std::int32_t { SIATTRIBFLAGS_AND = 1, SIATTRIBFLAGS_OR = 2 };
struct PROPERTYKEY {
    GUID fmtid;
    DWORD pid;
};
using REFPROPERTYKEY = const PROPERTYKEY&;

struct IShellItem : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE BindToHandler(IBindCtx* pbc, REFGUID bhid, REFIID riid, void** ppv) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetParent(IShellItem** ppsi) = 0;
    // The text comes back in task memory that the caller frees with CoTaskMemFree.
    virtual HRESULT STDMETHODCALLTYPE GetDisplayName(SIGDN sigdnName, LPWSTR* ppszName) = 0;
    // S_FALSE is returned when some of the asked attributes are missing, so test the returned bits
    // and not just SUCCEEDED.
    virtual HRESULT STDMETHODCALLTYPE GetAttributes(SFGAOF sfgaoMask, SFGAOF* psfgaoAttribs) = 0;
    virtual HRESULT STDMETHODCALLTYPE Compare(IShellItem* psi, DWORD hint, int* piOrder) = 0;
};

struct IShellItemArray : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE BindToHandler(IBindCtx* pbc, REFGUID bhid, REFIID riid, void** ppvOut) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetPropertyStore(int flags, REFIID riid, void** ppv) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetPropertyDescriptionList(REFPROPERTYKEY keyType, REFIID riid,
                                                                 void** ppv) = 0;
    // SIATTRIBFLAGS_AND yields the attributes that the items have in common, SIATTRIBFLAGS_OR
    // those that at least one item has.
    virtual HRESULT STDMETHODCALLTYPE GetAttributes(SIATTRIBFLAGS AttribFlags, SFGAOF sfgaoMask,
                                                    SFGAOF* psfgaoAttribs) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetCount(DWORD* pdwNumItems) = 0;
    // Indexes run from 0 to the count minus one, and the item arrives with a reference the caller
    // must release.
    virtual HRESULT STDMETHODCALLTYPE GetItemAt(DWORD dwIndex, IShellItem** ppsi) = 0;
    virtual HRESULT STDMETHODCALLTYPE EnumItems(IEnumShellItems** ppenumShellItems) = 0;
};

using EXPCMDSTATE = DWORD;
using EXPCMDFLAGS = DWORD;
#define ECS_ENABLED 0x0u
#define ECS_DISABLED 0x1u
#define ECS_HIDDEN 0x2u
#define ECF_DEFAULT 0x0u

struct IExplorerCommand : IUnknown {
    // The caller frees the returned title with CoTaskMemFree, so it must come from CoTaskMemAlloc;
    // a literal or a string's own buffer would corrupt the heap.
    virtual HRESULT STDMETHODCALLTYPE GetTitle(IShellItemArray* psiItemArray, LPWSTR* ppszName) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetIcon(IShellItemArray* psiItemArray, LPWSTR* ppszIcon) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetToolTip(IShellItemArray* psiItemArray, LPWSTR* ppszInfotip) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetCanonicalName(GUID* pguidCommandName) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetState(IShellItemArray* psiItemArray, BOOL fOkToBeSlow,
                                               EXPCMDSTATE* pCmdState) = 0;
    virtual HRESULT STDMETHODCALLTYPE Invoke(IShellItemArray* psiItemArray, IBindCtx* pbc) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetFlags(EXPCMDFLAGS* pFlags) = 0;
    virtual HRESULT STDMETHODCALLTYPE EnumSubCommands(IEnumExplorerCommand** ppEnum) = 0;
};

// ---- Dropped-file list ----
struct POINT {
    LONG x;
    LONG y;
};
// The head of a CF_HDROP block; the names follow at pFiles, each zero-terminated, the list ending in
// an empty name.
struct DROPFILES {
    // A byte offset from the start of the block, not a pointer; it is 20 when the names follow
    // this head directly.
    DWORD pFiles;
    POINT pt;
    BOOL fNC;
    // Nonzero means 16-bit characters, so a reader steps two bytes per unit.
    BOOL fWide;
};
static_assert(sizeof(DROPFILES) == 20);

// ---- Registry ----
#define HKEY_CURRENT_USER (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(static_cast<LONG>(0x80000001))))
// The RRF masks are 1 shifted by the type number: REG_SZ (1) gives 2, REG_DWORD (4) gives 0x10.
// Masks go into dwFlags, while the type numbers come back through pdwType; they are not
// interchangeable.
#define RRF_RT_REG_SZ 0x00000002u
#define RRF_RT_REG_DWORD 0x00000010u
#define REG_SZ 1u
#define REG_DWORD 4u

// ---- Files ----
#define INVALID_FILE_ATTRIBUTES (static_cast<DWORD>(-1))
// INVALID_FILE_ATTRIBUTES has every bit set, so this bit tests as present on a failed lookup. Rule
// out the invalid value first.
#define FILE_ATTRIBUTE_DIRECTORY 0x00000010u
#define FILE_ATTRIBUTE_NORMAL 0x00000080u

// ---- Menus ----
#define MF_STRING 0x00000000u
#define MF_BYPOSITION 0x00000400u
#define MIIM_BITMAP 0x00000080u

struct MENUITEMINFOW {
    // Must hold the size of the record; fMask then says which of the other fields count, as
    // MIIM_BITMAP does for hbmpItem.
    UINT cbSize;
    UINT fMask;
    UINT fType;
    UINT fState;
    UINT wID;
    HMENU hSubMenu;
    HBITMAP hbmpChecked;
    HBITMAP hbmpUnchecked;
    ULONG_PTR dwItemData;
    LPWSTR dwTypeData;
    UINT cch;
    HBITMAP hbmpItem;
};
using LPCMENUITEMINFOW = const MENUITEMINFOW*;

// ---- Icons and bitmaps ----
#define SM_CXSMICON 49
#define SM_CYSMICON 50
#define IMAGE_ICON 1u
#define LR_LOADFROMFILE 0x00000010u
#define DI_NORMAL 0x0003u
#define BI_RGB 0u
#define DIB_RGB_COLORS 0u

struct BITMAPINFOHEADER {
    DWORD biSize;
    LONG biWidth;
    LONG biHeight;
    WORD biPlanes;
    WORD biBitCount;
    DWORD biCompression;
    DWORD biSizeImage;
    LONG biXPelsPerMeter;
    LONG biYPelsPerMeter;
    DWORD biClrUsed;
    DWORD biClrImportant;
};
static_assert(sizeof(BITMAPINFOHEADER) == 40);
// Blue comes first in memory, so on a little-endian machine a pixel reads as 0xAARRGGBB:
// 0xFF3070C0 has red 0x30, green 0x70 and blue 0xC0.
struct RGBQUAD {
    BYTE rgbBlue;
    BYTE rgbGreen;
    BYTE rgbRed;
    BYTE rgbReserved;
};
struct BITMAPINFO {
    BITMAPINFOHEADER bmiHeader;
    RGBQUAD bmiColors[1];
};

// ---- Processes ----
#define CREATE_NO_WINDOW 0x08000000u

struct SECURITY_ATTRIBUTES;
using LPSECURITY_ATTRIBUTES = SECURITY_ATTRIBUTES*;

struct STARTUPINFOW {
    DWORD cb;
    LPWSTR lpReserved;
    LPWSTR lpDesktop;
    LPWSTR lpTitle;
    DWORD dwX;
    DWORD dwY;
    DWORD dwXSize;
    DWORD dwYSize;
    DWORD dwXCountChars;
    DWORD dwYCountChars;
    DWORD dwFillAttribute;
    DWORD dwFlags;
    WORD wShowWindow;
    WORD cbReserved2;
    BYTE* lpReserved2;
    HANDLE hStdInput;
    HANDLE hStdOutput;
    HANDLE hStdError;
};
// The first test makes the check pass on 32-bit builds. On 64-bit, cb and the pointers take 32
// bytes, eight DWORDs reach 64, the two WORDs with padding reach 72, and four pointers end at 104.
static_assert(sizeof(void*) != 8 || sizeof(STARTUPINFOW) == 104);
using LPSTARTUPINFOW = STARTUPINFOW*;

// The caller owns both handles after a successful start and must close them separately, even if it
// never waits for the process.
struct PROCESS_INFORMATION {
    HANDLE hProcess;
    HANDLE hThread;
    DWORD dwProcessId;
    DWORD dwThreadId;
};
using LPPROCESS_INFORMATION = PROCESS_INFORMATION*;

// The 64-bit layouts the platform uses for the records that cross into and out of the extension.
static_assert(sizeof(void*) != 8 ||
              (sizeof(FORMATETC) == 32 && offsetof(FORMATETC, ptd) == 8 && offsetof(FORMATETC, tymed) == 24));
static_assert(sizeof(void*) != 8 || (sizeof(STGMEDIUM) == 24 && offsetof(STGMEDIUM, pUnkForRelease) == 16));
static_assert(sizeof(void*) != 8 ||
              (sizeof(CMINVOKECOMMANDINFO) == 56 && offsetof(CMINVOKECOMMANDINFO, lpVerb) == 16 &&
               offsetof(CMINVOKECOMMANDINFO, nShow) == 40));
// Five UINTs take 20 bytes and are padded to 24; cch at 64 is padded again, which puts hbmpItem at
// 72.
static_assert(sizeof(void*) != 8 || (sizeof(MENUITEMINFOW) == 80 && offsetof(MENUITEMINFOW, hbmpItem) == 72));
static_assert(sizeof(void*) != 8 ||
              (sizeof(PROCESS_INFORMATION) == 24 && offsetof(STARTUPINFOW, wShowWindow) == 64 &&
               offsetof(STARTUPINFOW, hStdError) == 96));

// ---- Functions ----
extern "C" {
// Read this right after the failing call, before a cleanup call can overwrite the value.
DWORD WINAPI GetLastError();
void WINAPI SetLastError(DWORD dwErrCode);

// Both counters return the new value, so a Release must test that result; reading the variable
// again could see another thread's change.
LONG WINAPI InterlockedIncrement(LONG volatile* addend);
LONG WINAPI InterlockedDecrement(LONG volatile* addend);
// Returns the value found before the call; the exchange took place exactly when that equals
// comparand.
LONG WINAPI InterlockedCompareExchange(LONG volatile* destination, LONG exchange, LONG comparand);

LPVOID WINAPI CoTaskMemAlloc(SIZE_T cb);
void WINAPI CoTaskMemFree(LPVOID pv);
LPVOID WINAPI GlobalLock(HGLOBAL hMem);
BOOL WINAPI GlobalUnlock(HGLOBAL hMem);
HGLOBAL WINAPI GlobalFree(HGLOBAL hMem);
void WINAPI ReleaseStgMedium(STGMEDIUM* pmedium);

// The error code is the return value, not the last error. pcbData counts bytes: it gives the
// buffer's size on entry and the data's size on return, with the terminator included for text.
LSTATUS WINAPI RegGetValueW(HKEY hkey, LPCWSTR lpSubKey, LPCWSTR lpValue, DWORD dwFlags, LPDWORD pdwType,
                            PVOID pvData, LPDWORD pcbData);

DWORD WINAPI GetFileAttributesW(LPCWSTR lpFileName);
// An iFile of 0xFFFFFFFF asks for the number of names. A null buffer asks for a name's length
// without the terminator, so the buffer needs one unit more.
UINT WINAPI DragQueryFileW(HDROP hDrop, UINT iFile, LPWSTR lpszFile, UINT cch);

BOOL WINAPI InsertMenuW(HMENU hMenu, UINT uPosition, UINT uFlags, UINT_PTR uIDNewItem, LPCWSTR lpNewItem);
BOOL WINAPI SetMenuItemInfoW(HMENU hmenu, UINT item, BOOL fByPositon, LPCMENUITEMINFOW lpmii);

int WINAPI GetSystemMetrics(int nIndex);
HANDLE WINAPI LoadImageW(HINSTANCE hInst, LPCWSTR name, UINT type, int cx, int cy, UINT fuLoad);
BOOL WINAPI DestroyIcon(HICON hIcon);
BOOL WINAPI DrawIconEx(HDC hdc, int xLeft, int yTop, HICON hIcon, int cxWidth, int cyWidth, UINT istepIfAniCur,
                       HBRUSH hbrFlickerFreeDraw, UINT diFlags);
HDC WINAPI CreateCompatibleDC(HDC hdc);
BOOL WINAPI DeleteDC(HDC hdc);
// Returns the object selected before. Put it back before deleting the context or the bitmap; the
// double counts contexts deleted with something still selected in dcsDeletedWithObjectSelected.
HGDIOBJ WINAPI SelectObject(HDC hdc, HGDIOBJ h);
BOOL WINAPI DeleteObject(HGDIOBJ ho);
// The pixel memory returned through ppvBits belongs to the bitmap and goes away with DeleteObject.
HBITMAP WINAPI CreateDIBSection(HDC hdc, const BITMAPINFO* pbmi, UINT usage, void** ppvBits, HANDLE hSection,
                                DWORD offset);

// lpCommandLine is not const because the call may write to it, so pass a writable buffer, never a
// literal. With a null lpApplicationName the program is taken from the first word of that line,
// and a path with spaces needs quotes.
BOOL WINAPI CreateProcessW(LPCWSTR lpApplicationName, LPWSTR lpCommandLine,
                           LPSECURITY_ATTRIBUTES lpProcessAttributes, LPSECURITY_ATTRIBUTES lpThreadAttributes,
                           BOOL bInheritHandles, DWORD dwCreationFlags, LPVOID lpEnvironment,
                           LPCWSTR lpCurrentDirectory, LPSTARTUPINFOW lpStartupInfo,
                           LPPROCESS_INFORMATION lpProcessInformation);
BOOL WINAPI CloseHandle(HANDLE hObject);
void WINAPI DisableThreadLibraryCalls(HINSTANCE hLibModule);
}

#endif

// Wide-text helpers for code that builds on both sides.
#include <string>
#ifdef _WIN32
// The prefix is pasted onto the argument before macros in it are expanded, so the argument must be
// a literal itself and not a macro that names one.
#define VELMO_WIDE(text) L##text
#else
#define VELMO_WIDE(text) u##text
#endif
namespace velmo::win {
using WideString = std::basic_string<WCHAR>;
}
