// The command object: the classic context-menu item and the modern command "Compare with Velmo".
#pragma once

#include <vector>

#include "explorer_compare/compare_server.h"

namespace velmo::compare {

// The text of the command when the MenuText setting is empty.
inline constexpr const WCHAR* kDefaultMenuText = VELMO_WIDE("Compare with Velmo");

// Two file-system items that are both files or both folders.
bool selectionAccepted(IShellItemArray* items);

// Starts Command + " --compare " + the two quoted paths; S_OK once the process was created.
HRESULT launchCompare(const std::vector<WideString>& paths);

// Quotes a path so that the platform's usual command-line parsing gives it back unchanged.
WideString quoteArgument(const WideString& path);

class CompareMenu final : public IShellExtInit, public IContextMenu, public IExplorerCommand {
public:
    CompareMenu();
    CompareMenu(const CompareMenu&) = delete;
    CompareMenu& operator=(const CompareMenu&) = delete;

    // IUnknown, shared by all three interfaces.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

    // IShellExtInit
    HRESULT STDMETHODCALLTYPE Initialize(PCIDLIST_ABSOLUTE folder, IDataObject* data, HKEY progIdKey) override;

    // IContextMenu
    HRESULT STDMETHODCALLTYPE QueryContextMenu(HMENU menu, UINT index, UINT firstId, UINT lastId,
                                               UINT flags) override;
    HRESULT STDMETHODCALLTYPE InvokeCommand(CMINVOKECOMMANDINFO* info) override;
    HRESULT STDMETHODCALLTYPE GetCommandString(UINT_PTR command, UINT type, UINT* reserved, CHAR* buffer,
                                               UINT capacity) override;

    // IExplorerCommand
    HRESULT STDMETHODCALLTYPE GetTitle(IShellItemArray* items, LPWSTR* name) override;
    HRESULT STDMETHODCALLTYPE GetIcon(IShellItemArray* items, LPWSTR* icon) override;
    HRESULT STDMETHODCALLTYPE GetToolTip(IShellItemArray* items, LPWSTR* tip) override;
    HRESULT STDMETHODCALLTYPE GetCanonicalName(GUID* name) override;
    HRESULT STDMETHODCALLTYPE GetState(IShellItemArray* items, BOOL okToBeSlow, EXPCMDSTATE* state) override;
    HRESULT STDMETHODCALLTYPE Invoke(IShellItemArray* items, IBindCtx* bindContext) override;
    HRESULT STDMETHODCALLTYPE GetFlags(EXPCMDFLAGS* flags) override;
    HRESULT STDMETHODCALLTYPE EnumSubCommands(IEnumExplorerCommand** commands) override;

private:
    ~CompareMenu();
    bool acceptDropped(HDROP drop);
    HBITMAP buildMenuBitmap() const;

    LONG volatile refCount = 1;
    std::vector<WideString> paths; // the accepted classic selection: none or two
    HBITMAP menuBitmap = nullptr;
};

} // namespace velmo::compare
