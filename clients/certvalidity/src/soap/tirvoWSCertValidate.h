// Interface of the certificate validity web service, as far as this client
// uses it: two document/literal operations of the same shape, each with one
// unqualified string child in the request and one ("return") in the response.
// soapcpp2 turns this file into the client stubs at build time.

//gsoap ns1 service name: tirvoWSCertValidate
//gsoap ns1 service style: document
//gsoap ns1 service encoding: literal
//gsoap ns1 service namespace: http://validate.ws.tirvo.org/
//gsoap ns1 schema namespace: http://validate.ws.tirvo.org/
//gsoap ns1 schema elementForm: unqualified
//gsoap ns1 schema attributeForm: unqualified

#include <string>

//gsoap ns1 service method-action: tirvoWSCertValidateSM2 ""
int ns1__tirvoWSCertValidateSM2(std::string certBase64, std::string& return_);

//gsoap ns1 service method-action: tirvoWSCertificateValidateString ""
int ns1__tirvoWSCertificateValidateString(std::string certBase64, std::string& return_);
