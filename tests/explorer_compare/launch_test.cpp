// The settings, the menu bitmap and the launch, through the static twin: the platform doubles hold the
// registry the test writes and record the menus, bitmaps and the process start the command would make.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "explorer_compare/compare_menu.h"
#include "platform/win/windows_double.h"
#include "tests/explorer_compare/shell_fakes.h"
#include "velmo_explorer_compare.h"

namespace {

using namespace compare_test;
using velmo::compare::quoteArgument;
using velmo::compare::readSetting;
using velmo::win::doubleState;
using velmo::win::setSetting;
namespace fs = std::filesystem;

// The path holds a space, so the Command setting has to carry it in quotes. Splitting a launched
// line must give back this bare form as its first argument.
const Wide kProgram = u"C:\\Program Files\\Velmo\\velmo.exe";
const Wide kCommand = u"\"C:\\Program Files\\Velmo\\velmo.exe\"";

// The platform doubles are global state shared by all these tests. Resetting them on both sides of
// a test keeps its settings, failure switches and recorded launches from reaching the next one.
class Launch : public ::testing::Test {
protected:
    void SetUp() override { velmo::win::resetDoubles(); }
    void TearDown() override { velmo::win::resetDoubles(); }

    // Goes through the class factory, as the shell does, and hands the caller one reference to
    // release. The checks are EXPECT because ASSERT returns without a value and so cannot stand in
    // a function that returns one.
    IContextMenu* newMenu()
    {
        IClassFactory* factory = nullptr;
        EXPECT_EQ(DllGetClassObject(kClassA, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
        void* out = nullptr;
        EXPECT_EQ(factory->CreateInstance(nullptr, IID_IContextMenu, &out), S_OK);
        factory->Release();
        return static_cast<IContextMenu*>(out);
    }
    // Asks a new menu object for its other interface. The reference in the returned pointer keeps
    // the object alive after the menu pointer is released, and the caller must release it.
    IExplorerCommand* newCommand()
    {
        IContextMenu* menu = newMenu();
        IExplorerCommand* command = nullptr;
        EXPECT_EQ(menu->QueryInterface(IID_IExplorerCommand, reinterpret_cast<void**>(&command)), S_OK);
        menu->Release();
        return command;
    }

    // Classic selection of two names that the doubles report as files.
    void selectFiles(IContextMenu* menu, const Wide& a, const Wide& b)
    {
        doubleState().fileAttributes[a] = FILE_ATTRIBUTE_NORMAL;
        doubleState().fileAttributes[b] = FILE_ATTRIBUTE_NORMAL;
        IShellExtInit* init = nullptr;
        ASSERT_EQ(menu->QueryInterface(IID_IShellExtInit, reinterpret_cast<void**>(&init)), S_OK);
        // The drop data dies when this helper returns, while the tests query and invoke the menu
        // afterwards. That works only because the object has taken the names over by the end of
        // Initialize.
        DropData data({a, b});
        EXPECT_EQ(init->Initialize(nullptr, &data, nullptr), S_OK);
        init->Release();
    }

    // The modern command invoked on two file items.
    HRESULT invokeModern(const Wide& a, const Wide& b)
    {
        IExplorerCommand* command = newCommand();
        Item first(a, kFile), second(b, kFile);
        ItemArray items({&first, &second});
        // The items live in this stack frame, so a reference kept beyond the call would dangle.
        // The counts of 1 checked below show that whatever was taken has been given back.
        const HRESULT hr = command->Invoke(&items, nullptr);
        command->Release();
        EXPECT_EQ(first.counted.refs, 1);
        EXPECT_EQ(second.counted.refs, 1);
        return hr;
    }
};

// The limit counts bytes and includes the terminator: 0x20000 bytes are 65536 UTF-16 units, which
// leaves 65535 characters of text. Whatever cannot be read as such a text comes back as the empty
// string, the same answer as for a missing value.
TEST_F(Launch, ReadSettingTakesOnlyStringsUpTo0x20000Bytes)
{
    EXPECT_EQ(readSetting(u"Command"), u"") << "missing";
    setSetting(u"Command", u"velmo.exe");
    EXPECT_EQ(readSetting(u"Command"), u"velmo.exe");
    // The explicit length keeps the embedded zero in the stored value: 9 characters, the zero,
    // then 7 more make 17. Without it the literal would end at the zero and the case would test
    // nothing.
    setSetting(u"Command", Wide(u"velmo.exe\0ignored", 17));
    EXPECT_EQ(readSetting(u"Command"), u"velmo.exe") << "up to the first zero";
    velmo::win::setSettingDword(u"Command", 7);
    EXPECT_EQ(readSetting(u"Command"), u"") << "a number is not a text";

    const Wide largest(65535, u'm'); // 0x20000 bytes with its terminator
    setSetting(u"MenuText", largest);
    EXPECT_EQ(readSetting(u"MenuText"), largest);
    // One character more needs 65537 units, or 131074 bytes, 2 over the limit. The value is
    // dropped whole, not cut to fit.
    setSetting(u"MenuText", largest + u"m");
    EXPECT_EQ(readSetting(u"MenuText"), u"");

    setSetting(u"MenuText", u"Vergleichen");
    doubleState().failNextRegistryDataRead = ERROR_MORE_DATA; // the value grew between the two reads
    // The injected error hits one read only, so a retry inside readSetting would have returned the
    // text. The call gives up with an empty string, and the next call reads normally.
    EXPECT_EQ(readSetting(u"MenuText"), u"");
    EXPECT_EQ(readSetting(u"MenuText"), u"Vergleichen");
}

TEST_F(Launch, MenuTextSettingNamesTheItemTitleAndTip)
{
    IContextMenu* menu = newMenu();
    selectFiles(menu, u"C:\\a.nc", u"C:\\b.nc");
    setSetting(u"MenuText", u"Mit Velmo vergleichen");
    HMENU__ popup;
    // On success QueryContextMenu answers with the number of command ids it used, so 1 means one
    // item was added and is not S_FALSE.
    EXPECT_EQ(menu->QueryContextMenu(&popup, 5, 30, 40, CMF_NORMAL), 1);
    ASSERT_EQ(popup.items.size(), 1u);
    EXPECT_EQ(popup.items[0].text, u"Mit Velmo vergleichen");

    IExplorerCommand* command = nullptr;
    ASSERT_EQ(menu->QueryInterface(IID_IExplorerCommand, reinterpret_cast<void**>(&command)), S_OK);
    LPWSTR text = nullptr;
    ASSERT_EQ(command->GetTitle(nullptr, &text), S_OK);
    EXPECT_EQ(Wide(text), u"Mit Velmo vergleichen");
    CoTaskMemFree(text);
    ASSERT_EQ(command->GetToolTip(nullptr, &text), S_OK);
    EXPECT_EQ(Wide(text), u"Mit Velmo vergleichen");
    CoTaskMemFree(text);

    // One character over the limit. The same command object gave the configured title just before,
    // so this also shows that the setting is read again on each GetTitle and not kept from the
    // first call.
    setSetting(u"MenuText", Wide(65536, u'm'));
    ASSERT_EQ(command->GetTitle(nullptr, &text), S_OK);
    EXPECT_EQ(Wide(text), u"Compare with Velmo") << "an oversized value reads as empty";
    CoTaskMemFree(text);

    setSetting(u"Icon", u"C:\\Velmo\\velmo.ico,0");
    ASSERT_EQ(command->GetIcon(nullptr, &text), S_OK);
    EXPECT_EQ(Wide(text), u"C:\\Velmo\\velmo.ico,0");
    CoTaskMemFree(text);

    doubleState().failTaskMemory = true;
    // A pointer that is not null going in proves that the failing call itself clears it. A caller
    // that frees the text regardless of the result then passes null and not garbage.
    text = reinterpret_cast<LPWSTR>(1);
    EXPECT_EQ(command->GetTitle(nullptr, &text), E_OUTOFMEMORY);
    EXPECT_EQ(text, nullptr);
    text = reinterpret_cast<LPWSTR>(1);
    EXPECT_EQ(command->GetIcon(nullptr, &text), E_OUTOFMEMORY);
    EXPECT_EQ(text, nullptr);
    command->Release();
    menu->Release();
}

TEST_F(Launch, ClassicInvokeStartsTheConfiguredCommandOnce)
{
    setSetting(u"Command", kCommand + u" --window main");
    setSetting(u"WorkingDirectory", u"D:\\Velmo Work");
    IContextMenu* menu = newMenu();
    selectFiles(menu, u"C:\\a b\\x.nc", u"D:\\y.nc");
    CMINVOKECOMMANDINFO info{};
    // The rest of the structure stays zero. A zero verb means command offset 0, the single item
    // this menu adds.
    info.cbSize = sizeof(info);
    EXPECT_EQ(menu->InvokeCommand(&info), S_OK);
    menu->Release();

    ASSERT_EQ(doubleState().launches.size(), 1u);
    const velmo::win::ProcessLaunch& launch = doubleState().launches[0];
    // The configured command is taken over as it stands, with its own arguments. Both paths are
    // quoted, even the second one, which has no space.
    EXPECT_EQ(launch.commandLine, kCommand + u" --window main --compare \"C:\\a b\\x.nc\" \"D:\\y.nc\"");
    EXPECT_EQ(splitCommandLine(launch.commandLine),
              (std::vector<Wide>{kProgram, u"--window", u"main", u"--compare", u"C:\\a b\\x.nc", u"D:\\y.nc"}));
    // Without an application name Windows takes the program from the first token of the line, so
    // the quotes in the setting decide where the program path ends.
    EXPECT_FALSE(launch.applicationName);
    EXPECT_FALSE(launch.processAttributes);
    EXPECT_FALSE(launch.threadAttributes);
    EXPECT_EQ(launch.inheritHandles, FALSE);
    EXPECT_EQ(launch.creationFlags, CREATE_NO_WINDOW);
    EXPECT_FALSE(launch.environment) << "the browser's environment";
    EXPECT_TRUE(launch.hasDirectory);
    EXPECT_EQ(launch.directory, u"D:\\Velmo Work");
    // This is the size of STARTUPINFOW in a 64-bit layout, so the number holds only while the
    // doubles keep that layout.
    EXPECT_EQ(launch.startupSize, 104u);
    EXPECT_TRUE(launch.startupRestZero);
    // Both handles of the started process are closed, each once. Closing them does not end the
    // process; leaving them open would leak two handles in the browser with every launch.
    EXPECT_EQ(doubleState().closedHandles, (std::vector<std::string>{"thread", "process"}));
}

TEST_F(Launch, ModernInvokeQuotesRootPathsAndHasNoDirectoryWhenUnset)
{
    setSetting(u"Command", kCommand);
    EXPECT_EQ(invokeModern(u"C:\\", u"D:\\"), S_OK);
    ASSERT_EQ(doubleState().launches.size(), 1u);
    EXPECT_EQ(doubleState().launches[0].commandLine, kCommand + u" --compare \"C:\\\\\" \"D:\\\\\"");
    EXPECT_FALSE(doubleState().launches[0].hasDirectory) << "inherits the browser's directory";
    EXPECT_EQ(splitCommandLine(doubleState().launches[0].commandLine),
              (std::vector<Wide>{kProgram, u"--compare", u"C:\\", u"D:\\"}));
}

TEST_F(Launch, QuotingGivesBackExactlyTheTwoPaths)
{
    EXPECT_EQ(quoteArgument(u"C:\\a b\\x.nc"), u"\"C:\\a b\\x.nc\"");
    EXPECT_EQ(quoteArgument(u"C:\\"), u"\"C:\\\\\"");
    // Backslashes count as escapes only in front of a quote. The two here are doubled to four, and
    // a fifth escapes the quote itself.
    EXPECT_EQ(quoteArgument(u"a\\\\\"b"), u"\"a\\\\\\\\\\\"b\"") << "five backslashes before the quote";
    // An empty argument still needs its pair of quotes, or it would vanish from the line and shift
    // the ones after it.
    EXPECT_EQ(quoteArgument(u""), u"\"\"");

    setSetting(u"Command", kCommand);
    // Each pair must survive quoting and splitting unchanged: trailing backslashes, quotes after
    // even and odd runs of backslashes, a tab, a share and letters outside ASCII. In the path with
    // --evil, an unescaped quote would end the argument early and turn the rest into a separate
    // option.
    const std::vector<std::pair<Wide, Wide>> pairs = {
        {u"C:\\a b\\x.nc", u"D:\\y.nc"},
        {u"C:\\dir with space\\", u"C:\\trailing\\\\"},
        {u"C:\\quote\"inside.nc", u"\"C:\\leading quote.nc"},
        {u"C:\\back\\\\\"quote", u"C:\\odd\\\\\\\"x\\"},
        {u"\\\\server\\share\\", u"C:\\tab\there.nc"},
        {u"C:\\end quote\"", u"C:\\\" --evil \"x"},
        {u"C:\\ü ä\\ß.nc", u"C:\\\\\\\\"},
    };
    for (const auto& [a, b] : pairs) {
        SCOPED_TRACE(narrow(a) + " | " + narrow(b));
        // Launches pile up in the doubles, so the list is emptied for each pair and index 0 is the
        // launch just made.
        doubleState().launches.clear();
        ASSERT_EQ(invokeModern(a, b), S_OK);
        ASSERT_EQ(doubleState().launches.size(), 1u);
        EXPECT_EQ(splitCommandLine(doubleState().launches[0].commandLine),
                  (std::vector<Wide>{kProgram, u"--compare", a, b}));
    }
}

// The names are 606 and 607 characters long, well past the classic path limit of 260, so a fixed
// buffer of that size anywhere on the way from drop to launch would cut them.
TEST_F(Launch, LongDroppedNamesReachTheLineInFull)
{
    setSetting(u"Command", kCommand);
    const Wide first = u"C:\\" + Wide(600, u'a') + u".nc";
    const Wide second = u"C:\\" + Wide(300, u'b') + u"\\" + Wide(300, u'c') + u".nc";
    IContextMenu* menu = newMenu();
    selectFiles(menu, first, second);
    CMINVOKECOMMANDINFO info{};
    info.cbSize = sizeof(info);
    EXPECT_EQ(menu->InvokeCommand(&info), S_OK);
    menu->Release();
    ASSERT_EQ(doubleState().launches.size(), 1u);
    EXPECT_EQ(splitCommandLine(doubleState().launches[0].commandLine),
              (std::vector<Wide>{kProgram, u"--compare", first, second}));
    // Both names looked up, then the first once more for its kind.
    EXPECT_EQ(doubleState().attributeQueries, (std::vector<Wide>{first, second, first}));
}

TEST_F(Launch, LineLongerThan32766CharactersStartsNothing)
{
    const Wide a = u"C:\\" + Wide(500, u'a');
    const Wide b = u"C:\\" + Wide(500, u'b');
    // Everything in the line except the command: 11 characters for the option with its spaces, two
    // paths of 503 characters with 2 quotes each, and the space between them. That is 11 + 1010 +
    // 1 = 1022.
    const std::size_t fixed = Wide(u" --compare ").size() + 2 * (a.size() + 2) + 1;

    setSetting(u"Command", Wide(32000, u'c'));
    EXPECT_EQ(invokeModern(a, b), static_cast<HRESULT>(0x800700CE));
    // A command of 31745 characters brings the line to 32767, one too many. The code 0x800700CE
    // wraps Win32 error 206, the name is too long. Further down, 31744 characters give exactly
    // 32766 and the process starts.
    setSetting(u"Command", Wide(32767 - fixed, u'c'));
    EXPECT_EQ(invokeModern(a, b), static_cast<HRESULT>(0x800700CE));
    EXPECT_TRUE(doubleState().launches.empty());

    setSetting(u"Command", Wide(32766 - fixed, u'c'));
    EXPECT_EQ(invokeModern(a, b), S_OK);
    ASSERT_EQ(doubleState().launches.size(), 1u);
    EXPECT_EQ(doubleState().launches[0].commandLine.size(), 32766u);
}

TEST_F(Launch, FailuresOfTheLaunch)
{
    EXPECT_EQ(invokeModern(u"C:\\a.nc", u"C:\\b.nc"), E_FAIL) << "no Command";
    setSetting(u"Command", u"");
    EXPECT_EQ(invokeModern(u"C:\\a.nc", u"C:\\b.nc"), E_FAIL) << "empty Command";
    EXPECT_TRUE(doubleState().launches.empty());

    setSetting(u"Command", kCommand);
    doubleState().failProcessStart = ERROR_FILE_NOT_FOUND;
    EXPECT_EQ(invokeModern(u"C:\\a.nc", u"C:\\b.nc"), static_cast<HRESULT>(0x80070002));
    doubleState().failProcessStart = 0;
    // The start fails but leaves no error code. Turning error 0 into an HRESULT gives S_OK, so
    // this case needs E_FAIL as its own answer.
    doubleState().failProcessStartWithoutError = true;
    EXPECT_EQ(invokeModern(u"C:\\a.nc", u"C:\\b.nc"), E_FAIL) << "a failed start never reads as success";
    // The double records failed attempts too, so these two entries are the two failures above; the
    // calls without a command never got as far as a start. No handles came back, so none may be
    // closed.
    EXPECT_EQ(doubleState().launches.size(), 2u);
    EXPECT_TRUE(doubleState().closedHandles.empty());

    // The launch takes exactly two paths. One or three are refused as a bad argument, even though
    // a command is configured.
    EXPECT_EQ(velmo::compare::launchCompare({u"C:\\a.nc"}), E_INVALIDARG);
    EXPECT_EQ(velmo::compare::launchCompare({u"C:\\a.nc", u"C:\\b.nc", u"C:\\c.nc"}), E_INVALIDARG);
}

TEST_F(Launch, ClassicSelectionNeedsTwoReadableNamesOfOneKind)
{
    auto& files = doubleState().fileAttributes;
    files[u"C:\\f1"] = FILE_ATTRIBUTE_NORMAL;
    files[u"C:\\f2"] = FILE_ATTRIBUTE_NORMAL | 0x1; // read-only is still a file
    files[u"C:\\d1"] = FILE_ATTRIBUTE_DIRECTORY;
    files[u"C:\\d2"] = FILE_ATTRIBUTE_DIRECTORY | 0x2;
    // This value has every bit set, the directory bit included. It must be recognised before the
    // kind is tested, or an unreadable name would pass for a folder.
    files[u"C:\\locked"] = INVALID_FILE_ATTRIBUTES;
    struct Case {
        std::vector<Wide> names;
        bool offered;
    };
    const std::vector<Case> cases = {
        {{u"C:\\f1", u"C:\\f2"}, true},
        {{u"C:\\d1", u"C:\\d2"}, true},
        {{u"C:\\f1", u"C:\\d1"}, false},
        {{u"C:\\f1", u"C:\\locked"}, false},
        {{u"C:\\locked", u"C:\\f1"}, false},
        {{u"C:\\f1"}, false},
        {{u"C:\\f1", u"C:\\f2", u"C:\\f1"}, false},
    };
    for (const Case& c : cases) {
        IContextMenu* menu = newMenu();
        IShellExtInit* init = nullptr;
        ASSERT_EQ(menu->QueryInterface(IID_IShellExtInit, reinterpret_cast<void**>(&init)), S_OK);
        DropData data(c.names);
        // Initialize succeeds for an unfit selection as well. The refusal shows only later, when
        // QueryContextMenu adds nothing and answers 0.
        EXPECT_EQ(init->Initialize(nullptr, &data, nullptr), S_OK);
        // The storage medium of the drop must be released once whatever the selection was. The
        // count is then set back so that the next case starts from zero.
        EXPECT_EQ(doubleState().storageReleases, 1);
        doubleState().storageReleases = 0;
        HMENU__ popup;
        EXPECT_EQ(menu->QueryContextMenu(&popup, 0, 1, 1, CMF_NORMAL), c.offered ? 1 : 0);
        init->Release();
        menu->Release();
    }
}

TEST_F(Launch, MenuInsertionFailureAnswersTheSystemError)
{
    IContextMenu* menu = newMenu();
    selectFiles(menu, u"C:\\a.nc", u"C:\\b.nc");
    HMENU__ popup;
    popup.failInsert = true;
    popup.failInsertError = ERROR_NOT_ENOUGH_MEMORY;
    EXPECT_EQ(menu->QueryContextMenu(&popup, 0, 1, 9, CMF_NORMAL), static_cast<HRESULT>(0x80070008));
    popup.failInsertError = 0;
    // Clears what the first failure may have left behind, so that this failure truly has no error
    // code. The answer is then 0, which tells the shell that no item was added.
    SetLastError(0);
    EXPECT_EQ(menu->QueryContextMenu(&popup, 0, 1, 9, CMF_NORMAL), 0);
    EXPECT_TRUE(popup.items.empty());
    menu->Release();
}

// Adds an icon file and its setting to the launch fixture. The base SetUp has to run first,
// because its reset would wipe the setting and the icon size.
class MenuBitmap : public Launch {
protected:
    void SetUp() override
    {
        Launch::SetUp();
        // The process id keeps test processes running at the same time from deleting each other's
        // file.
        icon = fs::temp_directory_path() / ("velmo_compare_icon_" + std::to_string(::getpid()) + ".ico");
        // The content is no real icon; for these tests it is enough that the file exists. The
        // temporary stream closes at the end of the statement, so the file is complete before the
        // path is used.
        std::ofstream(icon) << "ico";
        setSetting(u"Icon", widen(icon.string()));
        doubleState().smallIconSize = 20;
    }
    void TearDown() override
    {
        std::error_code ignored;
        fs::remove(icon, ignored);
        Launch::TearDown();
    }

    // Holds after a successful build as well as a failed one. GDI expects the original object to
    // be selected back before a device context is deleted, hence the third check. Bitmaps are left
    // to the callers, since a finished one stays alive with its menu object.
    void expectNothingLeftOpen()
    {
        EXPECT_TRUE(doubleState().liveIcons.empty());
        EXPECT_TRUE(doubleState().liveDCs.empty());
        EXPECT_EQ(doubleState().dcsDeletedWithObjectSelected, 0);
    }

    fs::path icon;
};

TEST_F(MenuBitmap, BuiltOnceFromTheIconAndFreedWithTheObject)
{
    IContextMenu* menu = newMenu();
    selectFiles(menu, u"C:\\a.nc", u"C:\\b.nc");
    HMENU__ first, second;
    ASSERT_EQ(menu->QueryContextMenu(&first, 0, 7, 9, CMF_NORMAL), 1);
    ASSERT_EQ(first.items.size(), 1u);
    HBITMAP bitmap = first.items[0].bitmap;
    ASSERT_NE(bitmap, nullptr);

    ASSERT_EQ(doubleState().imageLoads.size(), 1u);
    const velmo::win::ImageLoad& load = doubleState().imageLoads[0];
    EXPECT_EQ(load.name, widen(icon.string()));
    EXPECT_EQ(load.type, IMAGE_ICON);
    EXPECT_EQ(load.cx, 20);
    EXPECT_EQ(load.cy, 20);
    EXPECT_EQ(load.flags, LR_LOADFROMFILE);

    EXPECT_EQ(bitmap->width, 20);
    EXPECT_EQ(bitmap->height, 20);
    // A negative height puts the top row first in memory, so the pixel at x, y is found at y * 20
    // + x.
    EXPECT_EQ(bitmap->header.biHeight, -20) << "top-down";
    EXPECT_EQ(bitmap->header.biBitCount, 32);
    // The icon's cells are drawn; the rest was cleared to transparent black first.
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x)
            ASSERT_EQ(bitmap->pixels[static_cast<std::size_t>(y * 20 + x)],
                      (x + y) % 2 == 0 ? velmo::win::kDrawnIconPixel : 0u)
                << x << "," << y;
    expectNothingLeftOpen();

    ASSERT_EQ(menu->QueryContextMenu(&second, 0, 7, 9, CMF_NORMAL), 1);
    EXPECT_EQ(second.items[0].bitmap, bitmap) << "built once per object";
    EXPECT_EQ(doubleState().imageLoads.size(), 1u);
    EXPECT_EQ(doubleState().liveBitmaps.size(), 1u);
    // The bitmap belongs to the menu object and not to the popups that show it, so it must stay
    // alive until the last reference goes.
    menu->Release();
    EXPECT_TRUE(doubleState().liveBitmaps.empty()) << "deleted with the object";
}

TEST_F(MenuBitmap, AFailedBuildLeavesNoBitmapAndIsTriedAgain)
{
    struct Case {
        const char* what;
        // A plain function pointer is enough because the lambdas capture nothing and reach the
        // doubles through global state.
        void (*fail)();
    };
    const Case cases[] = {
        {"missing icon file", [] { setSetting(u"Icon", u"/nonexistent/velmo.ico"); }},
        {"icon not loadable", [] { doubleState().failLoadImage = ERROR_ACCESS_DENIED; }},
        {"no device context", [] { doubleState().failCreateDC = true; }},
        {"no bitmap", [] { doubleState().failCreateDIB = true; }},
        {"icon not drawn", [] { doubleState().failDrawIcon = true; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The reset at the end of the previous round also wiped what SetUp wrote, so it is written
        // again here. The failure has to come after it, because the first case replaces this very
        // setting.
        setSetting(u"Icon", widen(icon.string()));
        doubleState().smallIconSize = 20;
        c.fail();
        IContextMenu* menu = newMenu();
        selectFiles(menu, u"C:\\a.nc", u"C:\\b.nc");
        HMENU__ popup;
        EXPECT_EQ(menu->QueryContextMenu(&popup, 0, 1, 9, CMF_NORMAL), 1) << "the item without a bitmap";
        ASSERT_EQ(popup.items.size(), 1u);
        EXPECT_EQ(popup.items[0].bitmap, nullptr);
        // In the last case the bitmap already exists when drawing fails, so the build has to
        // delete it again on its way out.
        EXPECT_TRUE(doubleState().liveBitmaps.empty());
        expectNothingLeftOpen();

        velmo::win::resetDoubles(); // the cause is gone: the next menu builds the bitmap
        setSetting(u"Icon", widen(icon.string()));
        HMENU__ next;
        // This is the same menu object as before, so a failed build must not be remembered as the
        // final result.
        EXPECT_EQ(menu->QueryContextMenu(&next, 0, 1, 9, CMF_NORMAL), 1);
        EXPECT_NE(next.items[0].bitmap, nullptr);
        menu->Release();
        EXPECT_TRUE(doubleState().liveBitmaps.empty());
        velmo::win::resetDoubles();
    }
}

TEST_F(MenuBitmap, NoIconSettingNoBitmap)
{
    // Overrides the path from SetUp. With an empty setting no load is even attempted, and the item
    // still appears, just without a picture.
    setSetting(u"Icon", u"");
    IContextMenu* menu = newMenu();
    selectFiles(menu, u"C:\\a.nc", u"C:\\b.nc");
    HMENU__ popup;
    EXPECT_EQ(menu->QueryContextMenu(&popup, 0, 1, 9, CMF_NORMAL), 1);
    EXPECT_EQ(popup.items[0].bitmap, nullptr);
    EXPECT_TRUE(doubleState().imageLoads.empty());
    menu->Release();
}

} // namespace
