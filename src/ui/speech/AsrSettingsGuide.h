#pragma once

#include <QString>

class QLabel;
class QWidget;

// Helpers of the speech-recognition settings dialog's form, shared by its two source files.
namespace orvanta::asrsettings
{

// An HTML link in the palette's primary colour; `text` is escaped.
QString guideLink(const char* url, const QString& text);
// A rich-text label whose links open in the desktop's browser.
QLabel* makeGuideText(const QString& text, const QString& objectName, QWidget* parent);
QLabel* makeCaption(const QString& text, QWidget* parent);

// Where the guide and the key hints point: the provider's published consoles and help pages.
inline constexpr const char* kNlsServiceBuyUrl = "https://nls-portal.console.aliyun.com/servicebuy";
inline constexpr const char* kNlsAppListUrl = "https://nls-portal.console.aliyun.com/applist";
inline constexpr const char* kRamUsersUrl = "https://ram.console.aliyun.com/users";
inline constexpr const char* kNlsGettingStartedUrl = "https://help.aliyun.com/zh/isi/getting-started/start-here";
inline constexpr const char* kNlsBillingUrl = "https://help.aliyun.com/zh/isi/product-overview/billing-10";
inline constexpr const char* kDashScopeConsoleUrl = "https://bailian.console.aliyun.com/";
inline constexpr const char* kAccessKeyIdPrefix = "LTAI";
inline constexpr const char* kDashScopeKeyPrefix = "sk-";

} // namespace orvanta::asrsettings
