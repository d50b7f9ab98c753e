// Loads the shared library as the file browser does (dlopen, DllGetClassObject) and drives the class
// factory and the command object through their interfaces. The registry holds no settings here, so the
// defaults show: the text "Compare with Velmo", no icon, and no command to run.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/win/windows_double.h"
#include "tests/explorer_compare/shell_fakes.h"

namespace {

using namespace compare_test;
namespace fs = std::filesystem;

using GetClassObjectFn = HRESULT (*)(REFCLSID, REFIID, void**);
using CanUnloadFn = HRESULT (*)();

// Loads the library afresh for each test and gives it a scratch folder. Objects are handled as raw
// interface pointers, so each test balances its own references; canUnload returning S_OK is the
// probe that nothing is left alive. All references must be gone before TearDown closes the
// library, because the objects' code lives in it.
class ComServer : public ::testing::Test {
protected:
    void SetUp() override
    {
        // RTLD_NOW makes an unresolved symbol fail here and not in the middle of a test;
        // RTLD_LOCAL keeps the library's symbols from resolving those of others.
        library = dlopen(VELMO_LIB_DIR "/libvelmo_explorer_compare_v1.so", RTLD_NOW | RTLD_LOCAL);
        // A fatal failure in SetUp skips the test body, but TearDown still runs, so it has to cope
        // with a null library and an empty dir.
        ASSERT_NE(library, nullptr) << dlerror();
        getClassObject = reinterpret_cast<GetClassObjectFn>(dlsym(library, "DllGetClassObject"));
        canUnload = reinterpret_cast<CanUnloadFn>(dlsym(library, "DllCanUnloadNow"));
        ASSERT_NE(getClassObject, nullptr);
        ASSERT_NE(canUnload, nullptr);
        // The process id keeps test programs running side by side out of each other's files. Tests
        // in one process reuse the path, which TearDown empties in between.
        dir = fs::temp_directory_path() / ("velmo_compare_" + std::to_string(::getpid()));
        fs::create_directories(dir);
    }
    void TearDown() override
    {
        // The error_code overload reports a failed removal here instead of throwing out of
        // TearDown.
        std::error_code ignored;
        fs::remove_all(dir, ignored);
        if (library)
            dlclose(library);
    }

    // The caller owns the one reference returned. EXPECT is used because the fatal ASSERT forms
    // need a function returning void.
    IClassFactory* factory()
    {
        void* out = nullptr;
        EXPECT_EQ(getClassObject(kClassA, IID_IClassFactory, &out), S_OK);
        return static_cast<IClassFactory*>(out);
    }

    // A fresh command object, seen through IContextMenu; the factory is released again.
    IContextMenu* newMenu()
    {
        IClassFactory* f = factory();
        void* out = nullptr;
        EXPECT_EQ(f->CreateInstance(nullptr, IID_IContextMenu, &out), S_OK);
        // The object must live on without its factory, so every test using newMenu() also relies
        // on that.
        f->Release();
        return static_cast<IContextMenu*>(out);
    }

    // The stream is a temporary, closed at the end of its statement, so the file is complete
    // before its name is handed out. Parent folders must already exist.
    Wide makeFile(const std::string& name)
    {
        std::ofstream(dir / name) << "G0 X0\n";
        return widen((dir / name).string());
    }
    Wide makeFolder(const std::string& name)
    {
        // Parents are created as well, so a nested name works, and an existing folder is no error.
        fs::create_directories(dir / name);
        return widen((dir / name).string());
    }

    // Initialises a fresh object with the names and answers what its classic menu offers.
    HRESULT offer(IContextMenu* menu, const std::vector<Wide>& names, HMENU__& popup)
    {
        IShellExtInit* init = nullptr;
        EXPECT_EQ(menu->QueryInterface(IID_IShellExtInit, reinterpret_cast<void**>(&init)), S_OK);
        // The data object lives on this stack frame only, so the command object has to copy the
        // names during Initialize; the menu query and any later InvokeCommand work from that copy.
        DropData data(names);
        EXPECT_EQ(init->Initialize(nullptr, &data, nullptr), S_OK);
        EXPECT_EQ(data.releaser.releases, 1) << "the storage medium is released once";
        EXPECT_EQ(data.askedFormat.cfFormat, CF_HDROP);
        EXPECT_EQ(data.askedFormat.dwAspect, static_cast<DWORD>(DVASPECT_CONTENT));
        EXPECT_EQ(data.askedFormat.lindex, -1);
        EXPECT_EQ(data.askedFormat.tymed, static_cast<DWORD>(TYMED_HGLOBAL));
        EXPECT_EQ(data.askedFormat.ptd, nullptr);
        // Gives back only the reference from the query; menu keeps the object and its selection
        // alive.
        init->Release();
        // Inserts at position 0 with command ids 100 to 200. A successful answer carries the
        // highest id offset used plus one, so a single item gives 1 and no item gives 0.
        return menu->QueryContextMenu(&popup, 0, 100, 200, CMF_NORMAL);
    }

    void* library = nullptr;
    GetClassObjectFn getClassObject = nullptr;
    CanUnloadFn canUnload = nullptr;
    fs::path dir;
};

// Checks the entry point for a foreign class id and for both supported ones, following the
// factory's reference count and the module's unload answer together.
TEST_F(ComServer, ClassObjectForBothClassIdsOnlyAndUnloadAfterRelease)
{
    // A non-null start value shows that a failing call really clears the pointer; the same trick
    // recurs in the tests below.
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(getClassObject(kOtherClass, IID_IClassFactory, &out), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(canUnload(), S_OK);

    for (const CLSID& id : {kClassA, kClassB}) {
        IClassFactory* f = nullptr;
        ASSERT_EQ(getClassObject(id, IID_IClassFactory, reinterpret_cast<void**>(&f)), S_OK);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(canUnload(), S_FALSE);
        IUnknown* unknown = nullptr;
        EXPECT_EQ(f->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)), S_OK);
        // COM identity: asking for IUnknown must give the same pointer each time, here the
        // factory's own.
        EXPECT_EQ(static_cast<void*>(unknown), static_cast<void*>(f));
        // Release returns what remains: the query made it 2, so 1 is left, and the AddRef and
        // Release pair below goes to 2 and back.
        EXPECT_EQ(unknown->Release(), 1u);
        EXPECT_EQ(f->AddRef(), 2u);
        EXPECT_EQ(f->Release(), 1u);
        EXPECT_EQ(canUnload(), S_FALSE);
        EXPECT_EQ(f->Release(), 0u);
        EXPECT_EQ(canUnload(), S_OK);
    }
}

// Covers queries that fail at the entry point and on a live factory, with the module's unload
// answer showing that neither leaves a reference behind.
TEST_F(ComServer, FactoryRefusesOtherInterfacesAndNullOut)
{
    void* out = reinterpret_cast<void*>(1);
    // The class id is a supported one, so it is the interface that is refused here, unlike the
    // unknown class in the test above.
    EXPECT_EQ(getClassObject(kClassA, IID_IContextMenu, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(canUnload(), S_OK) << "the failed query freed the factory";
    EXPECT_EQ(getClassObject(kClassB, IID_IClassFactory, nullptr), E_POINTER);
    EXPECT_EQ(canUnload(), S_OK);

    IClassFactory* f = factory();
    out = reinterpret_cast<void*>(1);
    EXPECT_EQ(f->QueryInterface(IID_IShellExtInit, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(f->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
    f->Release();
    EXPECT_EQ(canUnload(), S_OK);
}

// Follows locks and live objects as two separate reasons to stay loaded. The first lock survives
// its factory; the second factory then removes it, leaving only itself, and two surplus unlocks
// must change nothing.
TEST_F(ComServer, LockServerHoldsTheModuleAndUnmatchedUnlocksAreIgnored)
{
    IClassFactory* f = factory();
    EXPECT_EQ(f->LockServer(TRUE), S_OK);
    EXPECT_EQ(f->Release(), 0u);
    EXPECT_EQ(canUnload(), S_FALSE) << "the lock outlives the factory";

    f = factory();
    EXPECT_EQ(f->LockServer(FALSE), S_OK);
    EXPECT_EQ(canUnload(), S_FALSE) << "the factory itself is still alive";
    // Two unlocks more than locks: neither may eat the live factory's count nor go below zero.
    EXPECT_EQ(f->LockServer(FALSE), S_OK);
    EXPECT_EQ(f->LockServer(FALSE), S_OK);
    EXPECT_EQ(canUnload(), S_FALSE);
    // Only the live factory was holding the module after the surplus unlocks, so this release
    // alone turns the answer to S_OK.
    f->Release();
    EXPECT_EQ(canUnload(), S_OK);

    // A later lock still counts in full.
    f = factory();
    // Had the surplus unlocks driven a counter to -2, this lock would bring it only to -1 and the
    // module would not be held.
    f->LockServer(TRUE);
    f->Release();
    EXPECT_EQ(canUnload(), S_FALSE);
    f = factory();
    // The unlock comes through a different factory from the one that locked, so the lock has to
    // belong to the module and not to an object.
    f->LockServer(FALSE);
    f->Release();
    EXPECT_EQ(canUnload(), S_OK);
}

// Four threads of 2000 rounds each make and release factories and command objects while also
// contending for the count of one shared object. An update lost through a non-atomic counter would
// show in the final answers.
TEST_F(ComServer, CountsHoldUnderObjectsMadeAndReleasedOnSeveralThreads)
{
    IContextMenu* shared = newMenu();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                IClassFactory* f = nullptr;
                // Alternating class ids sends both through the same counters. A failed call ends
                // this thread's loop.
                if (getClassObject(i % 2 ? kClassA : kClassB, IID_IClassFactory, reinterpret_cast<void**>(&f)) !=
                    S_OK)
                    return;
                void* out = nullptr;
                if (f->CreateInstance(nullptr, IID_IExplorerCommand, &out) == S_OK)
                    static_cast<IUnknown*>(out)->Release();
                f->Release();
                // Every thread pairs these two calls on the same object, so its count must come
                // back to exactly the one reference held by the test.
                shared->AddRef();
                shared->Release();
            }
        });
    // The counts are settled only once all threads have finished, so nothing is checked before the
    // joins.
    for (std::thread& thread : threads)
        thread.join();
    // The shared object is still alive, so S_OK here would mean that the module's count had
    // dropped too far.
    EXPECT_EQ(canUnload(), S_FALSE);
    EXPECT_EQ(shared->Release(), 0u);
    EXPECT_EQ(canUnload(), S_OK);
}

// Each refusal must clear the out pointer where there is one, and must free whatever was built
// before the refusal; the last check covers all three calls at once.
TEST_F(ComServer, CreateInstanceRefusesAggregationAndUnknownInterfaces)
{
    IClassFactory* f = factory();
    // Any non-null outer object asks for aggregation, so a simple fake from the shell fakes
    // serves.
    Releaser outer;
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(f->CreateInstance(&outer, IID_IContextMenu, &out), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(out, nullptr);
    // Set again, because the refusal above has just cleared it and a null left over would prove
    // nothing.
    out = reinterpret_cast<void*>(1);
    // The factory's own interface is not one of the command object's, so asking the new object for
    // it must fail.
    EXPECT_EQ(f->CreateInstance(nullptr, IID_IClassFactory, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(f->CreateInstance(nullptr, IID_IContextMenu, nullptr), E_POINTER);
    f->Release();
    EXPECT_EQ(canUnload(), S_OK) << "every refused object was freed";
}

// Queries the object through each of its three interfaces and expects the same answers from all,
// then releases it through mixed interfaces to show that they share a count.
TEST_F(ComServer, CommandObjectInterfacesShareOneIdentityAndOneCount)
{
    IContextMenu* menu = newMenu();
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(canUnload(), S_FALSE) << "a live object keeps the module";

    IShellExtInit* init = nullptr;
    IExplorerCommand* command = nullptr;
    ASSERT_EQ(menu->QueryInterface(IID_IShellExtInit, reinterpret_cast<void**>(&init)), S_OK);
    ASSERT_EQ(menu->QueryInterface(IID_IExplorerCommand, reinterpret_cast<void**>(&command)), S_OK);
    std::vector<IUnknown*> faces = {init, menu, command};

    for (IUnknown* face : faces) {
        void* contextMenu = nullptr;
        void* unknown = nullptr;
        ASSERT_EQ(face->QueryInterface(IID_IContextMenu, &contextMenu), S_OK);
        ASSERT_EQ(face->QueryInterface(IID_IUnknown, &unknown), S_OK);
        // Whichever face is asked, IContextMenu leads back to the original pointer, as COM's
        // symmetry rule demands.
        EXPECT_EQ(contextMenu, static_cast<void*>(menu));
        EXPECT_EQ(unknown, static_cast<void*>(init)) << "IUnknown is the first table";
        void* other = reinterpret_cast<void*>(1);
        EXPECT_EQ(face->QueryInterface(IID_IClassFactory, &other), E_NOINTERFACE);
        EXPECT_EQ(other, nullptr);
        // Both queried references go back in each round, so the count is 3 again when the loop
        // ends.
        static_cast<IUnknown*>(contextMenu)->Release();
        static_cast<IUnknown*>(unknown)->Release();
    }
    // One count behind all three tables: 3 references are held now.
    EXPECT_EQ(command->AddRef(), 4u);
    // From 4 the count falls to 3 through init, to 2 and 1 through command, which holds the extra
    // AddRef, and to 0 through menu. A separate count per interface would give other numbers.
    EXPECT_EQ(init->Release(), 3u);
    EXPECT_EQ(command->Release(), 2u);
    EXPECT_EQ(command->Release(), 1u);
    EXPECT_EQ(canUnload(), S_FALSE);
    EXPECT_EQ(menu->Release(), 0u);
    EXPECT_EQ(canUnload(), S_OK);
}

// Runs the classic menu over real files and folders in the scratch folder, as the names must exist
// and be of one kind. Each case uses a fresh object, so no selection carries over from the case
// before.
TEST_F(ComServer, ClassicMenuOffersTheItemForTwoFilesOrTwoFoldersOnly)
{
    const Wide fileA = makeFile("a.nc");
    const Wide fileB = makeFile("b b.nc");
    const Wide folderA = makeFolder("one");
    const Wide folderB = makeFolder("two");
    // Only the name is built; nothing is created under it.
    const Wide missing = widen((dir / "missing.nc").string());
    // Longer than the platform's classic 260-character path limit: read in full, or it would not exist.
    makeFolder(std::string(120, 'x') + "/" + std::string(120, 'y'));
    const Wide longName = makeFile(std::string(120, 'x') + "/" + std::string(120, 'y') + "/" + std::string(60, 'z'));

    struct Case {
        const char* what;
        std::vector<Wide> names;
        bool offered;
    };
    // The names below dir alone make 120 + 1 + 120 + 1 + 60 = 302 characters, so this holds
    // wherever the temporary folder lies.
    ASSERT_GT(longName.size(), 300u);
    const std::vector<Case> cases = {
        {"two files", {fileA, fileB}, true},
        {"two folders", {folderA, folderB}, true},
        {"file and folder", {fileA, folderA}, false},
        {"folder and file", {folderA, fileA}, false},
        {"one file", {fileA}, false},
        {"three files", {fileA, fileB, fileA}, false},
        {"a missing second name", {fileA, missing}, false},
        {"a missing first name", {missing, fileB}, false},
        {"a long name", {longName, fileA}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        IContextMenu* menu = newMenu();
        HMENU__ popup;
        // With two items already there, insertion at position 0 is told apart from appending, and
        // a refusal must leave the size at 2.
        popup.items.resize(2); // the browser's own items
        const HRESULT hr = offer(menu, c.names, popup);
        if (c.offered) {
            EXPECT_EQ(hr, 1);
            ASSERT_EQ(popup.items.size(), 3u);
            EXPECT_EQ(popup.items[0].text, u"Compare with Velmo");
            // The first id of the range offered, 100, plus command offset 0.
            EXPECT_EQ(popup.items[0].id, 100u);
            EXPECT_EQ(popup.items[0].flags, MF_BYPOSITION | MF_STRING);
            EXPECT_EQ(popup.items[0].bitmap, nullptr) << "no Icon setting, no bitmap";
        } else {
            EXPECT_EQ(hr, 0);
            EXPECT_EQ(popup.items.size(), 2u);
        }
        // Reaching zero also shows that offer() and the calls in it kept no reference to the
        // object.
        EXPECT_EQ(menu->Release(), 0u);
    }
    EXPECT_EQ(canUnload(), S_OK);
}

// Reuses one object throughout. Before each bad Initialize it holds a valid selection, so a menu
// answer of 0 afterwards shows that the old selection was dropped and not merely that there never
// was one.
TEST_F(ComServer, InitializeFailuresAndMenuRefusals)
{
    IContextMenu* menu = newMenu();
    IShellExtInit* init = nullptr;
    ASSERT_EQ(menu->QueryInterface(IID_IShellExtInit, reinterpret_cast<void**>(&init)), S_OK);
    const std::vector<Wide> two = {makeFile("a.nc"), makeFile("b.nc")};

    HMENU__ popup;
    EXPECT_EQ(offer(menu, two, popup), 1);

    // CMF_DEFAULTONLY and an empty id range add nothing even with a good selection.
    HMENU__ other;
    // The selection from the call above is still good, so the flag alone must cause the refusal;
    // on the next line it is the range from 100 to 99, which has no room for an id.
    EXPECT_EQ(menu->QueryContextMenu(&other, 0, 100, 200, CMF_DEFAULTONLY), 0);
    EXPECT_EQ(menu->QueryContextMenu(&other, 0, 100, 99, CMF_NORMAL), 0);
    EXPECT_TRUE(other.items.empty());

    // A failed read of the data object is passed back and forgets the earlier selection.
    DropData failing(two);
    failing.getDataResult = static_cast<HRESULT>(0x80040064); // DV_E_FORMATETC
    EXPECT_EQ(init->Initialize(nullptr, &failing, nullptr), static_cast<HRESULT>(0x80040064));
    // GetData failed and handed over no medium, so there is nothing to release.
    EXPECT_EQ(failing.releaser.releases, 0);
    EXPECT_EQ(menu->QueryContextMenu(&other, 0, 100, 200, CMF_NORMAL), 0);

    // A medium other than the global memory asked for is not read as a drop list.
    EXPECT_EQ(offer(menu, two, popup), 1);
    DropData wrongMedium(two);
    wrongMedium.answeredMedium = 4; // TYMED_ISTREAM
    // The wrong medium is no error for Initialize: it succeeds with an empty selection, and the
    // medium, having been handed over, must still be released once.
    EXPECT_EQ(init->Initialize(nullptr, &wrongMedium, nullptr), S_OK);
    EXPECT_EQ(wrongMedium.releaser.releases, 1);
    EXPECT_EQ(menu->QueryContextMenu(&other, 0, 100, 200, CMF_NORMAL), 0);

    EXPECT_EQ(offer(menu, two, popup), 1);
    // Without a data object the call itself is refused, yet the earlier selection must go all the
    // same.
    EXPECT_EQ(init->Initialize(nullptr, nullptr, nullptr), E_INVALIDARG);
    EXPECT_EQ(menu->QueryContextMenu(&other, 0, 100, 200, CMF_NORMAL), 0);
    EXPECT_TRUE(other.items.empty());
    EXPECT_EQ(failing.counted.refs, 1) << "the data object's references are balanced";

    init->Release();
    menu->Release();
}

// Asks for the verb's name in wide and narrow form at various capacities, then for kinds and
// arguments that are refused. No selection is ever set, so these answers must not depend on one.
TEST_F(ComServer, GetCommandStringFillsTheCallersBuffer)
{
    IContextMenu* menu = newMenu();
    auto wide = [&](UINT capacity, Wide* text) {
        // The buffer is always 16 units while the callee is told capacity. The fill of # makes a
        // missing terminator visible in the text.
        std::vector<char16_t> buffer(16, u'#');
        const HRESULT hr = menu->GetCommandString(0, GCS_VERBW, nullptr, reinterpret_cast<CHAR*>(buffer.data()),
                                                  capacity);
        *text = Wide(buffer.data(), std::min<std::size_t>(std::char_traits<char16_t>::length(buffer.data()), 16));
        return hr;
    };
    Wide text;
    // Capacity counts the terminator. The name has 12 characters and needs 13 units: 5 leave room
    // for 4 characters, 12 for 11, and only 13 succeed. A buffer too short still receives a
    // terminated prefix along with the error.
    EXPECT_EQ(wide(5, &text), static_cast<HRESULT>(0x8007007A));
    EXPECT_EQ(text, u"Velm");
    EXPECT_EQ(wide(12, &text), static_cast<HRESULT>(0x8007007A));
    EXPECT_EQ(text, u"VelmoCompar");
    EXPECT_EQ(wide(13, &text), S_OK);
    EXPECT_EQ(text, u"VelmoCompare");
    EXPECT_EQ(wide(1, &text), static_cast<HRESULT>(0x8007007A));
    EXPECT_EQ(text, u"");
    // This capacity is refused outright, yet the empty text shows that a terminator was written
    // over the first #.
    EXPECT_EQ(wide(0x80000000u, &text), E_INVALIDARG);
    EXPECT_EQ(text, u"");

    char narrowBuffer[16];
    std::memset(narrowBuffer, '#', sizeof(narrowBuffer));
    EXPECT_EQ(menu->GetCommandString(0, GCS_VERBA, nullptr, narrowBuffer, 16), S_OK);
    EXPECT_STREQ(narrowBuffer, "VelmoCompare");
    // The narrow form cuts in the same way: 6 bytes hold 5 characters and the terminator.
    EXPECT_EQ(menu->GetCommandString(0, GCS_VERBA, nullptr, narrowBuffer, 6), static_cast<HRESULT>(0x8007007A));
    EXPECT_STREQ(narrowBuffer, "Velmo");

    // With no buffer or no room there is nowhere to put even a terminator, and the answer differs
    // from that for a short buffer.
    EXPECT_EQ(menu->GetCommandString(0, GCS_VERBW, nullptr, nullptr, 16), E_NOTIMPL);
    EXPECT_EQ(menu->GetCommandString(0, GCS_VERBW, nullptr, narrowBuffer, 0), E_NOTIMPL);
    EXPECT_EQ(menu->GetCommandString(0, GCS_HELPTEXTW, nullptr, narrowBuffer, 16), E_NOTIMPL);
    EXPECT_EQ(menu->GetCommandString(0, GCS_HELPTEXTA, nullptr, narrowBuffer, 16), E_NOTIMPL);
    // The validate requests write no text, so a null buffer is accepted; they succeed for offset
    // 0.
    EXPECT_EQ(menu->GetCommandString(0, GCS_VALIDATEW, nullptr, nullptr, 0), S_OK);
    EXPECT_EQ(menu->GetCommandString(0, GCS_VALIDATEA, nullptr, nullptr, 0), S_OK);
    // The object has a single command, at offset 0, so any other offset is invalid.
    EXPECT_EQ(menu->GetCommandString(1, GCS_VERBW, nullptr, narrowBuffer, 16), E_INVALIDARG);
    menu->Release();
}

// Distinguishes two failures: E_INVALIDARG when the request itself is refused, and E_FAIL when it
// is accepted but no command is configured to run.
TEST_F(ComServer, InvokeCommandRefusesBadVerbsAndFailsWithoutCommand)
{
    IContextMenu* menu = newMenu();
    // Zeroed, so lpVerb is null, which means command offset 0; only the selection is lacking in
    // the first call.
    CMINVOKECOMMANDINFO info{};
    info.cbSize = sizeof(info);
    EXPECT_EQ(menu->InvokeCommand(&info), E_INVALIDARG) << "no selection";

    HMENU__ popup;
    // A valid selection is needed here, or the refusals below could come from the missing
    // selection instead of the verb.
    ASSERT_EQ(offer(menu, {makeFile("a.nc"), makeFile("b.nc")}, popup), 1);
    EXPECT_EQ(menu->InvokeCommand(nullptr), E_INVALIDARG);
    // Refused although it is the very name that GetCommandString reports: the command is invoked
    // by offset only.
    info.lpVerb = "VelmoCompare";
    EXPECT_EQ(menu->InvokeCommand(&info), E_INVALIDARG) << "a string verb";
    // An offset travels as a small integer in the pointer itself, not as the address of a string.
    info.lpVerb = reinterpret_cast<LPCSTR>(static_cast<ULONG_PTR>(1));
    EXPECT_EQ(menu->InvokeCommand(&info), E_INVALIDARG) << "command offset 1";
    info.lpVerb = nullptr;
    EXPECT_EQ(menu->InvokeCommand(&info), E_FAIL) << "offset 0, but no Command is configured";
    menu->Release();
}

// Covers the IExplorerCommand answers that need no selection, including a null out pointer for
// each of them.
TEST_F(ComServer, ModernCommandAnswersItsFixedQueries)
{
    IContextMenu* menu = newMenu();
    IExplorerCommand* command = nullptr;
    ASSERT_EQ(menu->QueryInterface(IID_IExplorerCommand, reinterpret_cast<void**>(&command)), S_OK);
    // The queried command reference alone keeps the object alive from here on.
    menu->Release();

    LPWSTR text = nullptr;
    ASSERT_EQ(command->GetTitle(nullptr, &text), S_OK);
    EXPECT_EQ(Wide(text), u"Compare with Velmo");
    // The caller owns each returned string and must free it before text is reused for the next
    // one.
    std::free(text);
    ASSERT_EQ(command->GetToolTip(nullptr, &text), S_OK);
    EXPECT_EQ(Wide(text), u"Compare with Velmo");
    std::free(text);
    text = reinterpret_cast<LPWSTR>(1);
    EXPECT_EQ(command->GetIcon(nullptr, &text), E_NOTIMPL);
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(command->GetTitle(nullptr, nullptr), E_POINTER);
    EXPECT_EQ(command->GetToolTip(nullptr, nullptr), E_POINTER);
    EXPECT_EQ(command->GetIcon(nullptr, nullptr), E_POINTER);

    GUID name{};
    EXPECT_EQ(command->GetCanonicalName(&name), S_OK);
    // The canonical name is kClassB even though newMenu() made this object through kClassA, so it
    // does not follow the class id used.
    EXPECT_TRUE(IsEqualGUID(name, kClassB));
    EXPECT_EQ(command->GetCanonicalName(nullptr), E_POINTER);

    // A start value other than the expected one shows that the call really writes the flags.
    EXPCMDFLAGS flags = 7;
    EXPECT_EQ(command->GetFlags(&flags), S_OK);
    EXPECT_EQ(flags, ECF_DEFAULT);
    EXPECT_EQ(command->GetFlags(nullptr), E_POINTER);

    IEnumExplorerCommand* sub = reinterpret_cast<IEnumExplorerCommand*>(1);
    EXPECT_EQ(command->EnumSubCommands(&sub), E_NOTIMPL);
    EXPECT_EQ(sub, nullptr);
    EXPECT_EQ(command->EnumSubCommands(nullptr), E_POINTER);
    EXPECT_EQ(command->GetState(nullptr, FALSE, nullptr), E_POINTER);
    EXPECT_EQ(command->Release(), 0u);
    EXPECT_EQ(canUnload(), S_OK);
}

// Feeds fake shell items to the modern command and expects GetState and Invoke to judge a
// selection alike. Unlike the classic menu test, no such paths exist on disk, so the verdict has
// to come from the items' attributes.
TEST_F(ComServer, ModernCommandShowsForTwoFileSystemFilesOrFoldersOnly)
{
    IContextMenu* menu = newMenu();
    IExplorerCommand* command = nullptr;
    ASSERT_EQ(menu->QueryInterface(IID_IExplorerCommand, reinterpret_cast<void**>(&command)), S_OK);
    menu->Release();

    Item fileA(u"C:\\a.nc", kFile), fileB(u"C:\\b.nc", kFile), fileC(u"C:\\c.nc", kFile);
    Item folderA(u"C:\\one", kFolder), folderB(u"C:\\two", kFolder);
    // These have no file-system path. The second is a folder by its attribute, which must not be
    // enough to show the command.
    Item virtualA(u"", 0), virtualFolder(u"", SFGAO_FOLDER);
    Item unreadable(u"C:\\x.nc", kFile);
    unreadable.attributesResult = E_FAIL;

    struct Case {
        const char* what;
        std::vector<Item*> items;
        HRESULT countResult;
        EXPCMDSTATE state;
    };
    const std::vector<Case> cases = {
        {"two files", {&fileA, &fileB}, S_OK, ECS_ENABLED},
        {"two folders", {&folderA, &folderB}, S_OK, ECS_ENABLED},
        {"file and folder", {&fileA, &folderA}, S_OK, ECS_HIDDEN},
        {"one file", {&fileA}, S_OK, ECS_HIDDEN},
        {"three files", {&fileA, &fileB, &fileC}, S_OK, ECS_HIDDEN},
        {"virtual items", {&virtualA, &virtualA}, S_OK, ECS_HIDDEN},
        {"virtual folders", {&virtualFolder, &virtualFolder}, S_OK, ECS_HIDDEN},
        {"unreadable attributes", {&fileA, &unreadable}, S_OK, ECS_HIDDEN},
        {"unreadable count", {&fileA, &fileB}, E_FAIL, ECS_HIDDEN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ItemArray items(c.items);
        items.countResult = c.countResult;
        // Preset to a value that no case expects, so an unwritten state fails the comparison.
        EXPCMDSTATE state = 99;
        EXPECT_EQ(command->GetState(&items, TRUE, &state), S_OK);
        EXPECT_EQ(state, c.state);
        // Invoke must check the selection for itself, since it can be called whatever GetState
        // said: a hidden selection is refused, an accepted one gets as far as the missing command.
        if (c.state == ECS_HIDDEN)
            EXPECT_EQ(command->Invoke(&items, nullptr), E_INVALIDARG);
        else
            EXPECT_EQ(command->Invoke(&items, nullptr), E_FAIL) << "accepted, but no Command is configured";
        // The array is a local fake that starts with one reference, so 1 means that neither call
        // kept or over-released it.
        EXPECT_EQ(items.counted.refs, 1);
    }
    EXPCMDSTATE state = 99;
    // No selection at all is a normal question for GetState, which succeeds and hides the command;
    // Invoke treats it as an invalid argument.
    EXPECT_EQ(command->GetState(nullptr, FALSE, &state), S_OK);
    EXPECT_EQ(state, ECS_HIDDEN);
    EXPECT_EQ(command->Invoke(nullptr, nullptr), E_INVALIDARG);

    // A name that cannot be read is passed back unchanged.
    Item noName(u"C:\\b.nc", kFile);
    // Only the name fails: the attributes are those of a plain file, so the selection passes the
    // check and Invoke gets as far as reading names. The code differs from E_FAIL and
    // E_INVALIDARG, so a replaced error would show.
    noName.nameResult = static_cast<HRESULT>(0x80070005);
    ItemArray items({&fileA, &noName});
    EXPECT_EQ(command->Invoke(&items, nullptr), static_cast<HRESULT>(0x80070005));

    // Checked after all the calls, so the refused selections and the failed name read are covered
    // as well as the accepted ones.
    for (Item* item : {&fileA, &fileB, &fileC, &folderA, &folderB, &virtualA, &virtualFolder, &unreadable, &noName})
        EXPECT_EQ(item->counted.refs, 1) << "every item fetched was released";
    command->Release();
}

} // namespace
