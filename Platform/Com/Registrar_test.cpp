#include "Platform/Com/Registrar.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "Platform/Com/Registry.h"
#include "Platform/OleAuto/Strings.h"
#include "testdata/TempRegistry.h"

namespace {

const wchar_t kAppScript[] = LR"(
HKCR
{
    NoRemove AppID
    {
        '{ED0579FD-DF68-4C18-8DB6-19B757FCE265}' = s 'Hubrelay'
        'Hubrelay.EXE'
        {
            val AppID = s '{ED0579FD-DF68-4C18-8DB6-19B757FCE265}'
        }
    }
    Hubrelay.HubrelayApp.1 = s 'HubrelayApp Class'
    {
        CLSID = s '{60B80CDB-0F5E-49D5-B006-D0CC341C2A09}'
    }
    Hubrelay.HubrelayApp = s 'HubrelayApp Class'
    {
        CLSID = s '{60B80CDB-0F5E-49D5-B006-D0CC341C2A09}'
        CurVer = s 'Hubrelay.HubrelayApp.1'
    }
    NoRemove CLSID
    {
        ForceRemove {60B80CDB-0F5E-49D5-B006-D0CC341C2A09} = s 'HubrelayApp Class'
        {
            ProgID = s 'Hubrelay.HubrelayApp.1'
            VersionIndependentProgID = s 'Hubrelay.HubrelayApp'
            ForceRemove 'Programmable'
            LocalServer32 = s '%MODULE%'
            val AppID = s '%APPID%'
        }
    }
}
)";

const wchar_t kClassKey[] = L"CLSID\\{60B80CDB-0F5E-49D5-B006-D0CC341C2A09}";

std::wstring Get(const std::wstring& key, const std::wstring& value = L"") {
  std::wstring out;
  return RegGetString(HKEY_CLASSES_ROOT, key, value, &out) == ERROR_SUCCESS ? out : L"<missing>";
}

Registrar HubRegistrar() {
  Registrar r;
  r.AddReplacement(L"Module", L"/opt/suite/bin/O'Brien's Hubrelay");  // a quote in a replacement is data
  r.AddReplacement(L"APPID", L"{ED0579FD-DF68-4C18-8DB6-19B757FCE265}");
  return r;
}

}  // namespace

TEST(RegistrarScripts, RegisterWritesEveryKeyAndForceRemoveClearsStaleContent) {
  TempRegistry reg;
  // Left over from an earlier version: a stale subkey under the class key, and others' entries.
  ASSERT_EQ(RegSetString(HKEY_CLASSES_ROOT, std::wstring(kClassKey) + L"\\InprocServer32", L"", L"/old/lib.so"),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetString(HKEY_CLASSES_ROOT, L"CLSID\\{00000000-1111-2222-3333-444444444444}", L"", L"Other"),
            ERROR_SUCCESS);

  Registrar r = HubRegistrar();
  ASSERT_EQ(r.Register(kAppScript), S_OK) << WideToUtf8(r.ErrorText());

  EXPECT_EQ(Get(L"AppID\\{ED0579FD-DF68-4C18-8DB6-19B757FCE265}"), L"Hubrelay");
  EXPECT_EQ(Get(L"AppID\\Hubrelay.EXE", L"AppID"), L"{ED0579FD-DF68-4C18-8DB6-19B757FCE265}");
  EXPECT_EQ(Get(L"Hubrelay.HubrelayApp.1"), L"HubrelayApp Class");
  EXPECT_EQ(Get(L"Hubrelay.HubrelayApp.1\\CLSID"), L"{60B80CDB-0F5E-49D5-B006-D0CC341C2A09}");
  EXPECT_EQ(Get(L"Hubrelay.HubrelayApp\\CurVer"), L"Hubrelay.HubrelayApp.1");
  EXPECT_EQ(Get(kClassKey), L"HubrelayApp Class");
  EXPECT_EQ(Get(kClassKey, L"AppID"), L"{ED0579FD-DF68-4C18-8DB6-19B757FCE265}");
  EXPECT_EQ(Get(std::wstring(kClassKey) + L"\\LocalServer32"), L"/opt/suite/bin/O'Brien's Hubrelay");
  EXPECT_EQ(Get(std::wstring(kClassKey) + L"\\VersionIndependentProgID"), L"Hubrelay.HubrelayApp");
  EXPECT_TRUE(RegKeyExists(HKEY_CLASSES_ROOT, std::wstring(kClassKey) + L"\\Programmable"));
  EXPECT_FALSE(RegKeyExists(HKEY_CLASSES_ROOT, std::wstring(kClassKey) + L"\\InprocServer32"));
  EXPECT_EQ(Get(L"CLSID\\{00000000-1111-2222-3333-444444444444}"), L"Other");

  // Registering again changes nothing.
  ASSERT_EQ(r.Register(kAppScript), S_OK);
  EXPECT_EQ(Get(std::wstring(kClassKey) + L"\\ProgID"), L"Hubrelay.HubrelayApp.1");
}

TEST(RegistrarScripts, UnregisterRemovesOwnKeysAndKeepsNoRemoveKeysAndOthersContent) {
  TempRegistry reg;
  Registrar r = HubRegistrar();
  ASSERT_EQ(r.Register(kAppScript), S_OK);
  // Someone else's entries beside and inside ours.
  ASSERT_EQ(RegSetString(HKEY_CLASSES_ROOT, L"CLSID\\{00000000-1111-2222-3333-444444444444}", L"", L"Other"),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetString(HKEY_CLASSES_ROOT, L"AppID\\Hubrelay.EXE", L"Owner", L"someone else"), ERROR_SUCCESS);
  ASSERT_EQ(RegSetString(HKEY_CLASSES_ROOT, L"Hubrelay.HubrelayApp\\Shell", L"", L"foreign"), ERROR_SUCCESS);
  ASSERT_EQ(RegSetString(HKEY_CLASSES_ROOT, std::wstring(kClassKey) + L"\\Extra", L"", L"inside a ForceRemove key"),
            ERROR_SUCCESS);

  ASSERT_EQ(r.Unregister(kAppScript), S_OK) << WideToUtf8(r.ErrorText());

  // ForceRemove: gone whole, with whatever was inside.
  EXPECT_FALSE(RegKeyExists(HKEY_CLASSES_ROOT, kClassKey));
  // Ordinary keys: gone when nothing of others is left in them.
  EXPECT_FALSE(RegKeyExists(HKEY_CLASSES_ROOT, L"Hubrelay.HubrelayApp.1"));
  EXPECT_FALSE(RegKeyExists(HKEY_CLASSES_ROOT, L"AppID\\{ED0579FD-DF68-4C18-8DB6-19B757FCE265}"));
  EXPECT_TRUE(RegKeyExists(HKEY_CLASSES_ROOT, L"Hubrelay.HubrelayApp\\Shell"));
  EXPECT_FALSE(RegKeyExists(HKEY_CLASSES_ROOT, L"Hubrelay.HubrelayApp\\CurVer"));
  EXPECT_EQ(Get(L"AppID\\Hubrelay.EXE", L"Owner"), L"someone else");
  EXPECT_EQ(Get(L"AppID\\Hubrelay.EXE", L"AppID"), L"<missing>");
  // NoRemove: kept, even when empty of ours.
  EXPECT_TRUE(RegKeyExists(HKEY_CLASSES_ROOT, L"CLSID"));
  EXPECT_TRUE(RegKeyExists(HKEY_CLASSES_ROOT, L"AppID"));
  EXPECT_EQ(Get(L"CLSID\\{00000000-1111-2222-3333-444444444444}"), L"Other");

  // Unregistering what is not there is fine.
  EXPECT_EQ(r.Unregister(kAppScript), S_OK);
}

TEST(RegistrarScripts, ValueTypesAndReplacements) {
  TempRegistry reg;
  const wchar_t script[] = LR"(
HKCU
{
    Software
    {
        'Suite Test'
        {
            val Decimal = d '4294967295'
            val Hex = d '0x2A'
            val Bare = d 7
            val Bytes = b '00FF10'
            val Expand = e '%%HOME%%\%LEAF%'
            val 'Quoted Name' = s 'it''s'
        }
    }
}
)";
  std::wstring error;
  ASSERT_EQ(RunRegistrationScript(script, true, {{L"leaf", L"data"}}, &error), S_OK) << WideToUtf8(error);
  DWORD d = 0;
  ASSERT_EQ(RegGetDword(HKEY_CURRENT_USER, L"Software\\Suite Test", L"Decimal", &d), ERROR_SUCCESS);
  EXPECT_EQ(d, 0xFFFFFFFFu);
  ASSERT_EQ(RegGetDword(HKEY_CURRENT_USER, L"Software\\Suite Test", L"Hex", &d), ERROR_SUCCESS);
  EXPECT_EQ(d, 42u);
  ASSERT_EQ(RegGetDword(HKEY_CURRENT_USER, L"Software\\Suite Test", L"Bare", &d), ERROR_SUCCESS);
  EXPECT_EQ(d, 7u);
  std::wstring s;
  ASSERT_EQ(RegGetString(HKEY_CURRENT_USER, L"Software\\Suite Test", L"Expand", &s), ERROR_SUCCESS);
  EXPECT_EQ(s, L"%HOME%\\data");
  ASSERT_EQ(RegGetString(HKEY_CURRENT_USER, L"Software\\Suite Test", L"quoted name", &s), ERROR_SUCCESS);
  EXPECT_EQ(s, L"it's");
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, L"Software\\Suite Test", 0, KEY_READ, &key), ERROR_SUCCESS);
  BYTE bytes[8];
  DWORD size = sizeof bytes, type = 0;
  ASSERT_EQ(RegQueryValueEx(key, L"Bytes", nullptr, &type, bytes, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_BINARY);
  ASSERT_EQ(size, 3u);
  EXPECT_EQ(bytes[1], 0xFF);
  ASSERT_EQ(RegQueryValueEx(key, L"Expand", nullptr, &type, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_EXPAND_SZ);
  RegCloseKey(key);

  // Unregistering removes the values, then the keys left empty; Software is an ordinary key too.
  ASSERT_EQ(RunRegistrationScript(script, false, {{L"LEAF", L"data"}}), S_OK);
  EXPECT_FALSE(RegKeyExists(HKEY_CURRENT_USER, L"Software"));
}

TEST(RegistrarScripts, AMalformedScriptChangesNothing) {
  struct Case {
    const wchar_t* script;
    const wchar_t* reason;  // part of the error text
  };
  const Case cases[] = {
      {L"HKCR { Key = s 'v' { Sub = s 'x' }", L"'}' expected"},
      {L"HKCR { Key = q 'v' }", L"value type"},
      {L"HKCR { Key = d '12x' }", L"not a number"},
      {L"HKCR { Key = d '4294967296' }", L"DWORD"},
      {L"HKCR { Key = b 'ABC' }", L"hex bytes"},
      {L"HKCR { Key = s '%NOSUCH%' }", L"no replacement for %NOSUCH%"},
      {L"HKCR { Key = s 'unterminated }", L"unterminated"},
      {L"HKXX { Key }", L"root"},
      {L"HKCR Key", L"'{'"},
      {L"HKCR { 'A\\B' }", L"not a key name"},
      {L"HKCR {\n Good = s 'x'\n Key { val = s 'x' } }", L"line 3"},
  };
  for (const auto& c : cases) {
    TempRegistry reg;
    std::wstring error;
    EXPECT_EQ(RunRegistrationScript(c.script, true, {}, &error), HRESULT_FROM_WIN32(ERROR_BAD_FORMAT))
        << WideToUtf8(c.script);
    EXPECT_NE(error.find(c.reason), std::wstring::npos) << WideToUtf8(c.script) << " -> " << WideToUtf8(error);
    EXPECT_FALSE(std::filesystem::exists(reg.file("HKEY_CLASSES_ROOT"))) << WideToUtf8(c.script);
  }
}

TEST(RegistrarScripts, AModulesClassesAreRegisteredWholeOrNotAtAll) {
  const std::vector<std::wstring> good = {L"HKCR { First.Class = s 'one' { CLSID = s '%ID%' } }",
                                          L"HKCR { Second.Class = s 'two' }"};
  {
    TempRegistry reg;
    ASSERT_EQ(RegisterScripts(good, {{L"ID", L"{1}"}}), S_OK);
    EXPECT_EQ(Get(L"First.Class\\CLSID"), L"{1}");
    EXPECT_EQ(Get(L"Second.Class"), L"two");
    EXPECT_EQ(UnregisterScripts(good, {{L"ID", L"{1}"}}), S_OK);
    EXPECT_EQ(Get(L"First.Class"), L"<missing>");
    EXPECT_EQ(Get(L"Second.Class"), L"<missing>");
  }
  {
    // The third script fails: the two before it are taken back and its failure is the answer.
    TempRegistry reg;
    std::vector<std::wstring> scripts = good;
    scripts.push_back(L"HKCR { Third.Class = s '%NOSUCH%' }");
    std::wstring error;
    EXPECT_EQ(RegisterScripts(scripts, {{L"ID", L"{1}"}}, &error), HRESULT_FROM_WIN32(ERROR_BAD_FORMAT));
    EXPECT_NE(error.find(L"NOSUCH"), std::wstring::npos) << WideToUtf8(error);
    EXPECT_EQ(Get(L"First.Class"), L"<missing>");
    EXPECT_EQ(Get(L"Second.Class"), L"<missing>");
    // Unregistering tries every script and reports the first failure.
    EXPECT_EQ(RegisterScripts(good, {{L"ID", L"{1}"}}, &error), S_OK);
    EXPECT_EQ(error, L"");
    std::vector<std::wstring> withBad = {scripts[2], good[0], good[1]};
    EXPECT_EQ(UnregisterScripts(withBad, {{L"ID", L"{1}"}}, &error), HRESULT_FROM_WIN32(ERROR_BAD_FORMAT));
    EXPECT_NE(error.find(L"NOSUCH"), std::wstring::npos) << WideToUtf8(error);
    EXPECT_EQ(Get(L"First.Class"), L"<missing>");
    EXPECT_EQ(Get(L"Second.Class"), L"<missing>");
  }
}
