// The interface's slot order is binary contract: callers built against it
// call by slot. Itanium C++ ABI: a pointer to a virtual member holds
// 1 + the byte offset of its slot; the virtual destructor takes two slots.
#include <gtest/gtest.h>

#include <cstring>

#include "tirvo_pdf_sign.h"

namespace {

// Turns a pointer to a virtual member into the operation's number in the table below. With 8-byte
// pointers, LoadPDF sits in entry 2 behind the two destructor entries, so its pointer holds 1 + 16
// = 17; (17 - 1) / 8 = 2, and taking off 1 gives slot 1.
template <typename M>
long SlotOf(M member) {
    // The copy below reads two longs from the member pointer, so a platform where the sizes differ
    // must fail to compile rather than read past it or misjudge the slot.
    static_assert(sizeof(M) == 2 * sizeof(long), "Itanium member pointer layout");
    long raw[2];
    std::memcpy(raw, &member, sizeof(raw));
    // A non-virtual member holds its function's address here, which is even, whereas 1 plus a
    // multiple of the pointer size is odd. The -1 matches no row, so an operation that stops being
    // virtual fails the test.
    if ((raw[0] & 1) == 0) return -1;  // not virtual
    const long index = (raw[0] - 1) / static_cast<long>(sizeof(void*));
    return index - 1;  // destructor entries at 0 and 1 -> first operation is slot 1
}

using Lib = IKXPDFLib;

TEST(InterfaceTest, OperationsKeepTheirSlots) {
    // Slot numbers are written out by hand so that they do not follow the header when it changes.
    // Inserting an operation before Close, for example, would move Close from 5 to 6 and shift all
    // later rows too; one appended after slot 62 disturbs none of them. SignSealBatch is
    // overloaded, so each of its rows needs a cast to choose which function's address is taken.
    const struct {
        long slot;
        long actual;
        const char* name;
    } rows[] = {
        {1, SlotOf(&Lib::LoadPDF), "LoadPDF"},
        {2, SlotOf(&Lib::LoadPDFSteam), "LoadPDFSteam"},
        {3, SlotOf(&Lib::SavePDF), "SavePDF"},
        {4, SlotOf(&Lib::GetPDFSteam), "GetPDFSteam"},
        {5, SlotOf(&Lib::Close), "Close"},
        {6, SlotOf(&Lib::GetLastError), "GetLastError"},
        {7, SlotOf(&Lib::GetPageCount), "GetPageCount"},
        {8, SlotOf(&Lib::GetPageWidth), "GetPageWidth"},
        {9, SlotOf(&Lib::GetPageHeight), "GetPageHeight"},
        {10, SlotOf(&Lib::GetPageRotation), "GetPageRotation"},
        {11, SlotOf(&Lib::SetSealFile), "SetSealFile"},
        {12, SlotOf(&Lib::SetSealStream), "SetSealStream"},
        {13, SlotOf(&Lib::SetSealPrintable), "SetSealPrintable"},
        {14, SlotOf(&Lib::GetSealPrintable), "GetSealPrintable"},
        {15, SlotOf(&Lib::GetSealWidth), "GetSealWidth"},
        {16, SlotOf(&Lib::GetSealHeight), "GetSealHeight"},
        {17, SlotOf(&Lib::SetSignatureReason), "SetSignatureReason"},
        {18, SlotOf(&Lib::SetSignatureLocation), "SetSignatureLocation"},
        {19, SlotOf(&Lib::SetSignatureContact), "SetSignatureContact"},
        {20, SlotOf(&Lib::SetSignatureExtension), "SetSignatureExtension"},
        {21, SlotOf(&Lib::SetSealImageAlpha), "SetSealImageAlpha"},
        {22, SlotOf(&Lib::SetSignatureSize), "SetSignatureSize"},
        {23, SlotOf(&Lib::GetSignatureSize), "GetSignatureSize"},
        {24, SlotOf(&Lib::SetTargetPath), "SetTargetPath"},
        {25, SlotOf(&Lib::SignSeal), "SignSeal"},
        {26, SlotOf(&Lib::SignPagingSeal), "SignPagingSeal"},
        {27, SlotOf(static_cast<int (Lib::*)(int, int, int, int)>(&Lib::SignSealBatch)), "SignSealBatch(range)"},
        {28, SlotOf(static_cast<int (Lib::*)(int*, int*, int*, unsigned int)>(&Lib::SignSealBatch)),
         "SignSealBatch(list)"},
        {29, SlotOf(&Lib::ParseSignature), "ParseSignature"},
        {30, SlotOf(&Lib::GetSignatureCount), "GetSignatureCount"},
        {31, SlotOf(&Lib::HitTestSeal), "HitTestSeal"},
        {32, SlotOf(&Lib::HitTestPageSize), "HitTestPageSize"},
        {33, SlotOf(&Lib::DeleteSignature), "DeleteSignature"},
        {34, SlotOf(&Lib::VerifySignature), "VerifySignature"},
        {35, SlotOf(&Lib::GetSignReason), "GetSignReason"},
        {36, SlotOf(&Lib::GetSignLocation), "GetSignLocation"},
        {37, SlotOf(&Lib::GetSignContact), "GetSignContact"},
        {38, SlotOf(&Lib::GetSignFieldName), "GetSignFieldName"},
        {39, SlotOf(&Lib::GetSignDateString), "GetSignDateString"},
        {40, SlotOf(&Lib::GetSignExtension), "GetSignExtension"},
        {41, SlotOf(&Lib::GetSignDate), "GetSignDate"},
        {42, SlotOf(&Lib::GetSignatureID), "GetSignatureID"},
        {43, SlotOf(&Lib::GetSignPositions), "GetSignPositions"},
        {44, SlotOf(&Lib::SetSignMode), "SetSignMode"},
        {45, SlotOf(&Lib::GetSignMode), "GetSignMode"},
        {46, SlotOf(&Lib::ReadForSignature), "ReadForSignature"},
        {47, SlotOf(&Lib::SignFinal), "SignFinal"},
        {48, SlotOf(&Lib::GetLastSignatureID), "GetLastSignatureID"},
        {49, SlotOf(&Lib::CancelParseSignature), "CancelParseSignature"},
        {50, SlotOf(&Lib::CreateUnsignedField), "CreateUnsignedField"},
        {51, SlotOf(&Lib::GetUnsignedFieldCount), "GetUnsignedFieldCount"},
        {52, SlotOf(&Lib::HitTestUnsignedField), "HitTestUnsignedField"},
        {53, SlotOf(&Lib::GetUnsignFieldName), "GetUnsignFieldName"},
        {54, SlotOf(&Lib::SignOnUnsignedField), "SignOnUnsignedField"},
        {55, SlotOf(&Lib::GetUnsignFieldPosition), "GetUnsignFieldPosition"},
        {56, SlotOf(&Lib::CheckSignature), "CheckSignature"},
        {57, SlotOf(&Lib::SetSignatureFieldMode), "SetSignatureFieldMode"},
        {58, SlotOf(&Lib::GetSignatureFieldMode), "GetSignatureFieldMode"},
        {59, SlotOf(&Lib::SignRollback), "SignRollback"},
        {60, SlotOf(&Lib::IsLastSignature), "IsLastSignature"},
        {61, SlotOf(&Lib::DrawImage), "DrawImage"},
        {62, SlotOf(&Lib::IsSignable), "IsSignable"},
    };
    // EXPECT rather than ASSERT lets the loop go on after a mismatch, so one run names each
    // operation that moved.
    for (const auto& row : rows) EXPECT_EQ(row.slot, row.actual) << row.name;
}

// The raw value is compared directly because SlotOf allows for destructor entries that IPdfEvent
// lacks. It would give -1 for OnSign, the same answer as for a non-virtual member.
TEST(InterfaceTest, EventSlotsAreSignThenVerify) {
    // No virtual destructor: OnSign is slot 0, OnVerify slot 1.
    long raw[2];
    auto sign = &IPdfEvent::OnSign;
    std::memcpy(raw, &sign, sizeof(raw));
    EXPECT_EQ(1, raw[0]);
    auto verify = &IPdfEvent::OnVerify;
    std::memcpy(raw, &verify, sizeof(raw));
    // OnVerify lies one pointer further on, so with 8-byte pointers the expected value is 1 + 8 =
    // 9.
    EXPECT_EQ(1 + static_cast<long>(sizeof(void*)), raw[0]);
}

// Reads the settings of an instance on which nothing has been loaded, set or signed, created
// without a callback. The raw pointer has to be handed back through ReleaseInstance; the EXPECT
// checks do not end the test, so a wrong default still reaches that call. Releasing a null pointer
// must be harmless as well.
TEST(InterfaceTest, NewInstanceHasTheDocumentedDefaults) {
    IKXPDFLib* lib = IKXPDFLib::CreateInstance(nullptr);
    ASSERT_NE(nullptr, lib);
    EXPECT_EQ(4096u, lib->GetSignatureSize());
    EXPECT_EQ(1, lib->GetSealPrintable());
    EXPECT_EQ(0u, lib->GetSignMode());
    EXPECT_EQ(0u, lib->GetSignatureFieldMode());
    EXPECT_EQ(0, lib->GetLastSignatureID());
    EXPECT_EQ(0, lib->GetLastError());
    IKXPDFLib::ReleaseInstance(lib);
    IKXPDFLib::ReleaseInstance(nullptr);
}

}  // namespace
