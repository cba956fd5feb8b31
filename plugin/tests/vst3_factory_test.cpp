// Reads the built module's VST3 factory directly, as a host's scanner does, and
// checks the identity it reports: factory information and class entries.
#include <gtest/gtest.h>

#include "hosting_test_support.h"

#include <dlfcn.h>

#include <cstring>
#include <string>

#include "pluginterfaces/base/ipluginbase.h"

using namespace Steinberg;

namespace
{
using ModuleEntryFn = bool (*) (void*);
using ModuleExitFn = bool (*)();
using GetFactoryFn = IPluginFactory* (*)();

// Read as four ASCII bytes, high byte first: 0x56 is 'V', 0x6E 'n', 0x72 'r', 0x6C 'l'. It forms
// the third word of both class IDs below.
constexpr uint32 manufacturerCode = 0x566E726C;  // 'Vnrl'
constexpr uint32 pluginCode = 0x56746E72;        // 'Vtnr'

// Holds the loaded module for one scope. A failed step leaves its field null or false, and the
// destructor undoes only the steps that succeeded.
struct Module
{
    Module()
    {
        handle = dlopen (hosting::module().getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr)
            return;
        if (auto entry = reinterpret_cast<ModuleEntryFn> (dlsym (handle, "ModuleEntry")))
            entered = entry (handle);
        if (auto get = reinterpret_cast<GetFactoryFn> (dlsym (handle, "GetPluginFactory")))
            factory = get();
    }

    // The order matters: the factory's code lives in the module, so its reference goes first, then
    // ModuleExit runs, and unloading comes last.
    ~Module()
    {
        if (factory != nullptr)
            factory->release();
        if (entered)
            if (auto exit = reinterpret_cast<ModuleExitFn> (dlsym (handle, "ModuleExit")))
                exit();
        if (handle != nullptr)
            dlclose (handle);
    }

    void* handle = nullptr;
    // True only when ModuleEntry was found and returned true; otherwise ModuleExit is not called.
    bool entered = false;
    IPluginFactory* factory = nullptr;
};
} // namespace

TEST (Vst3Module, ReportsTheTrainersIdentity)
{
    Module module;
    // When dlopen fails the constructor returns before any dlsym call, so dlerror still describes
    // the load failure.
    ASSERT_NE (module.handle, nullptr) << dlerror();
    EXPECT_TRUE (module.entered);
    ASSERT_NE (module.factory, nullptr);

    PFactoryInfo info;
    ASSERT_EQ (module.factory->getFactoryInfo (&info), kResultOk);
    EXPECT_STREQ (info.vendor, "Vantorel");
    EXPECT_STREQ (info.url, "");
    EXPECT_STREQ (info.email, "");
    EXPECT_EQ (info.flags, PFactoryInfo::kUnicode);

    IPluginFactory2* factory2 = nullptr;
    // A successful query adds a reference of its own, which the release at the end of the test
    // gives back while the module is still loaded.
    ASSERT_EQ (module.factory->queryInterface (IPluginFactory2_iid, reinterpret_cast<void**> (&factory2)), kResultOk);

    struct Entry { const char* category; uint32 secondWord; };
    const Entry expected[] {
        { "Audio Module Class", 0x9182FAEB },
        { "Component Controller Class", 0x1234ABCD },
    };
    // JUCE 7's client registers these two; a compatibility entry would come third.
    ASSERT_GE (factory2->countClasses(), 2);

    // Order counts: index 0 must be the audio class and index 1 its controller. Later entries are
    // not examined.
    for (int i = 0; i < 2; ++i)
    {
        SCOPED_TRACE (expected[i].category);
        PClassInfo2 entry;
        ASSERT_EQ (factory2->getClassInfo2 (i, &entry), kResultOk);
        // The two IDs differ only in their second word; the audio class is ABCDEF01 9182FAEB
        // 566E726C 56746E72.
        const TUID cid = INLINE_UID (0xABCDEF01, expected[i].secondWord, manufacturerCode, pluginCode);
        // An ID is 16 raw bytes without a terminator, so it is compared by size, not as a string.
        EXPECT_EQ (std::memcmp (entry.cid, cid, sizeof (TUID)), 0);
        EXPECT_STREQ (entry.category, expected[i].category);
        EXPECT_STREQ (entry.name, "Vantorel Trainer");
        EXPECT_STREQ (entry.vendor, "Vantorel");
        EXPECT_STREQ (entry.version, "0.2.0");
        EXPECT_STREQ (entry.sdkVersion, "VST 3.7.12");
        EXPECT_STREQ (entry.subCategories, "Instrument|Tools");
        EXPECT_EQ (entry.classFlags, 2u);
        EXPECT_EQ (entry.cardinality, PClassInfo::kManyInstances);
    }
    factory2->release();
}
