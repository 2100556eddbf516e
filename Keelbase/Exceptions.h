// The exceptions the error handler knows.
//
// CException and its kinds are the application framework's exceptions: thrown by pointer, and
// deleted by whoever handles them (Delete). CPdmException is the suite's own error with a message;
// CSEHexception carries the code of a structured (hardware) exception.
#pragma once

#include <cstdint>
#include <string>

#include "Platform/OleAuto/HResult.h"
#include "Platform/OleAuto/Types.h"

// ---- The application framework's exceptions -----------------------------------------------------

class CException {
 public:
  // An exception made with `new` deletes itself in Delete; one on the stack passes false.
  explicit CException(bool autoDelete = true) : m_bAutoDelete(autoDelete) {}
  virtual ~CException() = default;
  CException(const CException&) = default;
  CException& operator=(const CException&) = default;

  // The exception's own error message; false when it has none.
  virtual bool GetErrorMessage(std::wstring& message) const;
  // The name of the exception's class, for the log.
  virtual const wchar_t* GetRuntimeClassName() const { return L"CException"; }
  // Ends a handled exception: deletes it when it deletes itself.
  void Delete();

  bool m_bAutoDelete;
};

class CArchiveException : public CException {
 public:
  enum {
    none = 0,
    genericException = 1,
    readOnly = 2,
    endOfFile = 3,
    writeOnly = 4,
    badIndex = 5,
    badClass = 6,
    badSchema = 7,
  };
  explicit CArchiveException(int cause = none, std::wstring fileName = {}, bool autoDelete = true)
      : CException(autoDelete), m_cause(cause), m_strFileName(std::move(fileName)) {}
  bool GetErrorMessage(std::wstring& message) const override;
  const wchar_t* GetRuntimeClassName() const override { return L"CArchiveException"; }

  int m_cause;
  std::wstring m_strFileName;
};

class CFileException : public CException {
 public:
  enum {
    none = 0,
    genericException = 1,
    fileNotFound = 2,
    badPath = 3,
    tooManyOpenFiles = 4,
    accessDenied = 5,
    invalidFile = 6,
    removeCurrentDir = 7,
    directoryFull = 8,
    badSeek = 9,
    hardIO = 10,
    sharingViolation = 11,
    lockViolation = 12,
    diskFull = 13,
    endOfFile = 14,
  };
  explicit CFileException(int cause = none, LONG osError = -1, std::wstring fileName = {}, bool autoDelete = true)
      : CException(autoDelete), m_cause(cause), m_lOsError(osError), m_strFileName(std::move(fileName)) {}
  bool GetErrorMessage(std::wstring& message) const override;
  const wchar_t* GetRuntimeClassName() const override { return L"CFileException"; }

  int m_cause;
  LONG m_lOsError;
  std::wstring m_strFileName;
};

class CDBException : public CException {
 public:
  CDBException(int retCode, std::wstring error, std::wstring stateNativeOrigin, bool autoDelete = true)
      : CException(autoDelete),
        m_nRetCode(retCode),
        m_strError(std::move(error)),
        m_strStateNativeOrigin(std::move(stateNativeOrigin)) {}
  bool GetErrorMessage(std::wstring& message) const override;
  const wchar_t* GetRuntimeClassName() const override { return L"CDBException"; }

  int m_nRetCode;
  std::wstring m_strError;
  std::wstring m_strStateNativeOrigin;
};

class COleException : public CException {
 public:
  explicit COleException(SCODE sc, bool autoDelete = true) : CException(autoDelete), m_sc(sc) {}
  bool GetErrorMessage(std::wstring& message) const override;
  const wchar_t* GetRuntimeClassName() const override { return L"COleException"; }

  SCODE m_sc;
};

class COleDispatchException : public CException {
 public:
  COleDispatchException(WORD code, std::wstring description, std::wstring helpFile = {}, DWORD helpContext = 0,
                        std::wstring source = {}, bool autoDelete = true)
      : CException(autoDelete),
        m_wCode(code),
        m_strDescription(std::move(description)),
        m_strHelpFile(std::move(helpFile)),
        m_dwHelpContext(helpContext),
        m_strSource(std::move(source)) {}
  bool GetErrorMessage(std::wstring& message) const override;
  const wchar_t* GetRuntimeClassName() const override { return L"COleDispatchException"; }

  WORD m_wCode;
  std::wstring m_strDescription;
  std::wstring m_strHelpFile;
  DWORD m_dwHelpContext;
  std::wstring m_strSource;
};

// ---- The suite's exceptions -----------------------------------------------------------------------

// A structured exception as an object that ordinary catch blocks receive.
class CSEHexception {
 public:
  CSEHexception() = default;
  explicit CSEHexception(std::uint32_t code) : m_nSeHNumber(code) {}
  CSEHexception(const CSEHexception&) = default;
  CSEHexception& operator=(const CSEHexception&) = default;

  std::uint32_t getSeHNumber() const { return m_nSeHNumber; }

 private:
  std::uint32_t m_nSeHNumber = 0;
};

// The suite's own error: a message and the id of the message text it came from (0 for a message
// given as text).
class CPdmException {
 public:
  explicit CPdmException(const std::wstring& message);
  // The library's string `messageId` as the message. A string that is missing or needs arguments
  // is reported in an error box, and the message stays empty.
  explicit CPdmException(UINT messageId);
  CPdmException(const CPdmException&) = default;
  CPdmException& operator=(const CPdmException&) = default;
  virtual ~CPdmException() = default;

  // Shows the message in a system-modal warning box captioned with the application's name.
  virtual void DisplayError();
  void GetMessageW(std::wstring& message) const { message = m_strMessage; }

 protected:
  std::wstring m_strMessage;
  std::uint32_t m_nMessageId = 0;
};
