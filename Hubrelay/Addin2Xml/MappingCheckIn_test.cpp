// The mapping values during a check-in, against the stateful PDM test server: between the update
// that checks a file in and the transfer that ends the check-in, the values the server cannot know
// yet (the released status, today's approval, the check-in's history row) are supplied; after it,
// the server's own values come back unchanged.
#include <gtest/gtest.h>

#include "Hubrelay/Utils/HubUtils.h"
#include "Hubrelay/testsupport/MappingTestSupport.h"
#include "Hubrelay/testsupport/TransferTestSupport.h"

namespace {
namespace mapping_check_in_test {

using namespace transfer_test;
using mapping_test::ValueMap;

class MappingCheckInTest : public TransferTest {
 protected:
  void SetUp() override {
    TransferTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_NO_FATAL_FAILURE(mapping_test::LoadTestRules());
  }
  std::map<std::wstring, std::wstring> Values(CAddin2Xml* addin, const std::wstring& header) {
    _variant_t main, dv;
    VARIANT_BOOL ok = VARIANT_FALSE;
    EXPECT_EQ(addin->GetMappingValues(_bstr_t(L""), _bstr_t(header.c_str()), _variant_t(), _bstr_t(L"SolidCad"),
                                      _bstr_t(L"Hist"), MAP_TO_CAD, _variant_t(), &main.GetVARIANT(),
                                      &dv.GetVARIANT(), &ok),
              S_OK);
    EXPECT_EQ(ok, VARIANT_TRUE) << WideToUtf8(LastText(addin));
    return ValueMap(main);
  }
};

TEST_F(MappingCheckInTest, TheCheckInsOwnValuesHoldUntilItsTransferEndsIt) {
  ComPtr<CAddin2Xml> addin = Login();
  const std::wstring part = WorkFile("bracket.prt", "part bytes");
  _bstr_t response;
  _variant_t names, headers;
  ASSERT_EQ(addin->UpdateMetaDataCompleteEdit(_bstr_t(RegistrationRequest({{part, L"Part"}}).c_str()), VARIANT_TRUE,
                                              VARIANT_FALSE, response.GetAddress(), &names.GetVARIANT(),
                                              &headers.GetVARIANT()),
            S_OK)
      << WideToUtf8(LastText(addin.get()));
  const std::wstring header = Items(headers).at(0);
  const Header fields = ReadHeader(header);
  ASSERT_FALSE(fields.docKey.empty());
  ASSERT_EQ(Stored("Document", WideToUtf8(fields.docKey), WideToUtf8(fields.docRevision))->status, "UNDEFINED");

  // Between the update and its transfer: the check-in's values.
  const std::wstring today = hubrelay::GetDateText();
  EXPECT_EQ(Values(addin.get(), header), (std::map<std::wstring, std::wstring>{{L"Approved", today},
                                                                              {L"Change", L""},
                                                                              {L"CheckType", L"Check In"},
                                                                              {L"CheckedBy", L"ann"},
                                                                              {L"CheckedDate", today},
                                                                              {L"EoId", L""},
                                                                              {L"RevisionFrom", fields.docRevision},
                                                                              {L"RevisionTo", fields.docRevision},
                                                                              {L"Status", L"RELEASED"}}));
  // Only a status that begins with an upper-case U reads as released.
  auto setStatus = [&](const std::string& status) {
    std::lock_guard lock(server_.StoreMutex());
    server_.GetStore().Find("Document", WideToUtf8(fields.docKey), WideToUtf8(fields.docRevision))->status = status;
  };
  for (const char* status : {"undefined", "IN WORK"}) {
    SCOPED_TRACE(status);
    setStatus(status);
    EXPECT_EQ(Values(addin.get(), header).at(L"Status"), Utf8ToWide(status));
  }
  setStatus("UNDEFINED");

  // The transfer checks the file in and ends the check-in: the server's own values from now on.
  ASSERT_EQ(addin->TransferFiles(response, _bstr_t(header.c_str()), VARIANT_TRUE), S_OK)
      << WideToUtf8(LastText(addin.get()));
  EXPECT_EQ(addin->GetLastCheckIn(), VARIANT_FALSE);
  const std::map<std::wstring, std::wstring> after = Values(addin.get(), header);
  EXPECT_EQ(after.at(L"Approved"), L"") << "no approval date of the hub's own any more";
  EXPECT_EQ(after.at(L"Status"), L"RELEASED") << "as the server has it now";
  EXPECT_EQ(after.at(L"CheckType"), L"Check In") << "the server's history row";
  EXPECT_EQ(after.at(L"CheckedBy"), L"ann");
  EXPECT_EQ(after.at(L"RevisionTo"), fields.docRevision);

  // An update without check-in: the server's values as they are, also a status beginning with "U".
  {
    std::lock_guard lock(server_.StoreMutex());
    server_.GetStore().Find("Document", WideToUtf8(fields.docKey), WideToUtf8(fields.docRevision))->status =
        "UNDER_CHANGE";
  }
  const std::wstring second = WorkFile("other.prt", "other bytes");
  _bstr_t plainResponse;
  _variant_t plainNames, plainHeaders;
  ASSERT_EQ(addin->UpdateMetaDataCompleteEdit(_bstr_t(RegistrationRequest({{second, L"Part"}}).c_str()),
                                              VARIANT_FALSE, VARIANT_FALSE, plainResponse.GetAddress(),
                                              &plainNames.GetVARIANT(), &plainHeaders.GetVARIANT()),
            S_OK);
  EXPECT_EQ(Values(addin.get(), header).at(L"Status"), L"UNDER_CHANGE");
}

}  // namespace mapping_check_in_test
}  // namespace
