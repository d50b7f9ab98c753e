// The file browser's side of the conversation: a drop-list data object, shell items and item arrays
// that count their references, and the platform's command-line splitting to check launch lines with.
#pragma once

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/win/windows_shell.h"

namespace compare_test {

using Wide = std::u16string;

// kOtherClass below equals kClassB except in its last byte (0xBA against 0xB9), so a comparison
// that leaves out the end of the identifier takes the two for the same class.
inline constexpr CLSID kClassA = {0x5A1E2B7C, 0x9D40, 0x4F16, {0x8C, 0x3B, 0x2E, 0x7D, 0x91, 0xA4, 0xF0, 0xC6}};
inline constexpr CLSID kClassB = {0xB38D0F5E, 0x61C2, 0x4A97, {0x9E, 0x04, 0x7F, 0x5C, 0x2D, 0x81, 0xA3, 0xB9}};
inline constexpr CLSID kOtherClass = {0xB38D0F5E, 0x61C2, 0x4A97, {0x9E, 0x04, 0x7F, 0x5C, 0x2D, 0x81, 0xA3, 0xBA}};

// Each char becomes one UTF-16 unit with no decoding, which is right only for ASCII input.
inline Wide widen(const std::string& ascii)
{
    return Wide(ascii.begin(), ascii.end());
}
// Lossy outside ASCII: each UTF-16 unit from 0x80 up gives one question mark, so a surrogate pair
// gives two.
inline std::string narrow(const Wide& text)
{
    std::string out;
    for (char16_t c : text)
        out += c < 0x80 ? static_cast<char>(c) : '?';
    return out;
}

// Splits a command line as the platform's usual parser does: the program name runs to the next blank,
// or between quotes without escapes; in the other arguments 2n backslashes before a quote give n and
// toggle quoting, 2n + 1 give n and a literal quote, other backslashes stand for themselves, and a
// doubled quote inside quotes is one literal quote.
inline std::vector<Wide> splitCommandLine(const Wide& line)
{
    // The result has at least one element, because the program name is pushed even when the line
    // is empty.
    std::vector<Wide> args;
    std::size_t i = 0;
    Wide program;
    if (i < line.size() && line[i] == u'"') {
        // Backslashes are plain characters here, so "C:\a b\x.exe" keeps its path unchanged, blank
        // included.
        ++i;
        while (i < line.size() && line[i] != u'"')
            program += line[i++];
        // Steps over the closing quote; when the quote is never closed, the name has run to the
        // end of the line and there is nothing to skip.
        if (i < line.size())
            ++i;
    } else {
        while (i < line.size() && line[i] != u' ' && line[i] != u'\t')
            program += line[i++];
    }
    args.push_back(program);
    for (;;) {
        // No blank is required after a quoted program name: "a"b gives a, then b as the next
        // argument.
        while (i < line.size() && (line[i] == u' ' || line[i] == u'\t'))
            ++i;
        if (i >= line.size())
            break;
        // An argument is begun as soon as a non-blank is seen, so a bare "" still yields an empty
        // argument instead of vanishing.
        Wide arg;
        bool quoted = false;
        while (i < line.size()) {
            const char16_t c = line[i];
            if (c == u'\\') {
                // The whole run of backslashes is counted first, since its meaning depends on
                // whether a quote follows it.
                std::size_t n = 0;
                while (i < line.size() && line[i] == u'\\') {
                    ++n;
                    ++i;
                }
                if (i < line.size() && line[i] == u'"') {
                    arg.append(n / 2, u'\\');
                    if (n % 2 == 1) {
                        arg += u'"';
                        ++i;
                    }
                } else {
                    arg.append(n, u'\\');
                }
            } else if (c == u'"') {
                // Quoting stays on after the pair: "a""b c" gives the single argument a"b c.
                if (quoted && i + 1 < line.size() && line[i + 1] == u'"') {
                    arg += u'"';
                    i += 2;
                } else {
                    // A quoting mark is dropped without ending the argument, so a"b c"d gives ab
                    // cd.
                    quoted = !quoted;
                    ++i;
                }
            } else if (!quoted && (c == u' ' || c == u'\t')) {
                break;
            } else {
                arg += c;
                ++i;
            }
        }
        args.push_back(arg);
    }
    return args;
}

// Counts the references the code under test takes and gives back.
struct Counted {
    // Starts at 1 for the reference the test itself holds, so code that balances its calls brings
    // it back to 1. Reaching zero deletes nothing, and the count can still be read afterwards.
    int refs = 1;
    ULONG addRef() { return static_cast<ULONG>(++refs); }
    ULONG release() { return static_cast<ULONG>(--refs); }
};

// Stands in a storage medium as the object to release. ReleaseStgMedium calls Release on it
// instead of freeing the memory, so releases tells how often the medium was given back. The
// returned counts are fixed and carry no meaning.
struct Releaser final : IUnknown {
    int releases = 0;
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** ppv) override
    {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override
    {
        ++releases;
        return 1;
    }
};

// A data object holding a CF_HDROP list of wide names; its storage is freed through pUnkForRelease.
class DropData final : public IDataObject {
public:
    explicit DropData(const std::vector<Wide>& names)
    {
        block.resize(sizeof(DROPFILES));
        DROPFILES head{};
        // The offset in bytes from the start of the block to the first name.
        head.pFiles = sizeof(DROPFILES);
        head.fWide = TRUE;
        std::memcpy(block.data(), &head, sizeof(head));
        for (const Wide& name : names) {
            const auto* bytes = reinterpret_cast<const char*>(name.c_str());
            // The extra unit copies the zero that ends each name: a and bc take 4 and 6 bytes
            // after the header.
            block.insert(block.end(), bytes, bytes + (name.size() + 1) * sizeof(char16_t));
        }
        // Two zero bytes make one wide zero, the empty name that ends the list.
        block.push_back(0);
        block.push_back(0);
    }

    // A failure set here makes GetData return it and leave the medium untouched.
    HRESULT getDataResult = S_OK;
    DWORD answeredMedium = TYMED_HGLOBAL; // what a misbehaving data object might hand back instead
    FORMATETC askedFormat{};
    Releaser releaser;
    Counted counted;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** ppv) override
    {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return counted.addRef(); }
    ULONG STDMETHODCALLTYPE Release() override { return counted.release(); }
    HRESULT STDMETHODCALLTYPE GetData(FORMATETC* format, STGMEDIUM* medium) override
    {
        // Recorded before the failure check, so a test can see what was asked for even when the
        // call fails.
        askedFormat = *format;
        if (FAILED(getDataResult))
            return getDataResult;
        medium->tymed = answeredMedium;
        // Points straight into block, so it is valid only while this object lives, and the
        // receiver must not free it itself.
        medium->hGlobal = block.data();
        medium->pUnkForRelease = &releaser;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetDataHere(FORMATETC*, STGMEDIUM*) override { return E_NOTIMPL; }
    // A caller that probes for the format first gets E_NOTIMPL; only GetData answers.
    HRESULT STDMETHODCALLTYPE QueryGetData(FORMATETC*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetCanonicalFormatEtc(FORMATETC*, FORMATETC*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetData(FORMATETC*, STGMEDIUM*, BOOL) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE EnumFormatEtc(DWORD, IEnumFORMATETC**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE DUnadvise(DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE EnumDAdvise(IEnumSTATDATA**) override { return E_NOTIMPL; }

private:
    std::vector<char> block;
};

// A shell item with a path and attributes; its display name is task memory (the C heap off Windows).
class Item final : public IShellItem {
public:
    Item(Wide itemPath, SFGAOF itemAttributes) : path(std::move(itemPath)), attributes(itemAttributes) {}

    Wide path;
    SFGAOF attributes;
    HRESULT attributesResult = S_OK;
    HRESULT nameResult = S_OK;
    Counted counted;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** ppv) override
    {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return counted.addRef(); }
    ULONG STDMETHODCALLTYPE Release() override { return counted.release(); }
    HRESULT STDMETHODCALLTYPE BindToHandler(IBindCtx*, REFGUID, REFIID, void**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetParent(IShellItem**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetDisplayName(SIGDN sigdn, LPWSTR* name) override
    {
        *name = nullptr;
        if (FAILED(nameResult))
            return nameResult;
        // Any other form of the name is refused, and the output stays null.
        if (sigdn != SIGDN_FILESYSPATH)
            return E_INVALIDARG;
        // The caller receives its own copy and must free it; the size includes the ending zero, so
        // a path of two units takes 6 bytes.
        auto* copy = static_cast<char16_t*>(std::malloc((path.size() + 1) * sizeof(char16_t)));
        std::memcpy(copy, path.c_str(), (path.size() + 1) * sizeof(char16_t));
        *name = copy;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetAttributes(SFGAOF mask, SFGAOF* out) override
    {
        *out = 0;
        if (FAILED(attributesResult))
            return attributesResult;
        *out = attributes & mask;
        // S_FALSE is also a success code, so SUCCEEDED alone does not show that every requested
        // bit is set. An item with kFile asked for kFolder answers just SFGAO_FILESYSTEM and
        // S_FALSE.
        return *out == mask ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Compare(IShellItem*, DWORD, int*) override { return E_NOTIMPL; }
};

// An item array over items the test owns; GetItemAt hands out an added reference.
class ItemArray final : public IShellItemArray {
public:
    // Stores the pointers without adding references, so the items must outlive the array.
    explicit ItemArray(std::vector<Item*> arrayItems) : items(std::move(arrayItems)) {}

    std::vector<Item*> items;
    // Affects GetCount alone; GetItemAt still answers when this is a failure.
    HRESULT countResult = S_OK;
    Counted counted;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** ppv) override
    {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return counted.addRef(); }
    ULONG STDMETHODCALLTYPE Release() override { return counted.release(); }
    HRESULT STDMETHODCALLTYPE BindToHandler(IBindCtx*, REFGUID, REFIID, void**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetPropertyStore(int, REFIID, void**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetPropertyDescriptionList(REFPROPERTYKEY, REFIID, void**) override
    {
        return E_NOTIMPL;
    }
    // The array gives no combined attributes, so callers have to ask each item.
    HRESULT STDMETHODCALLTYPE GetAttributes(SIATTRIBFLAGS, SFGAOF, SFGAOF*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetCount(DWORD* count) override
    {
        *count = 0;
        if (FAILED(countResult))
            return countResult;
        *count = static_cast<DWORD>(items.size());
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetItemAt(DWORD index, IShellItem** item) override
    {
        *item = nullptr;
        if (index >= items.size())
            return E_INVALIDARG;
        // Raises the item's own count, from 1 to 2 for a fresh item, and the caller must call
        // Release to bring it back.
        items[index]->AddRef();
        *item = items[index];
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE EnumItems(IEnumShellItems**) override { return E_NOTIMPL; }
};

inline constexpr SFGAOF kFile = SFGAO_FILESYSTEM;
// Includes the kFile bit, so a folder is told from a file by SFGAO_FOLDER.
inline constexpr SFGAOF kFolder = SFGAO_FILESYSTEM | SFGAO_FOLDER;

} // namespace compare_test
