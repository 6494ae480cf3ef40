#pragma once
// Internal MIME helpers of the fake EWS server: the MIME text of a message filed by a test, and the fields a
// message created from MIME content shows in later answers (as Exchange fills them on CreateItem).
#include "testing/fake_ews.hpp"

#include <string>
#include <string_view>

namespace korbel_testing::ews_mime {

// RFC 5322 message with the fields of `n`; multipart/mixed when it has attachments.
std::string bauen(const FakeNachricht& n);

// Fills subject, sender, recipients, date, bodies and attachments of `n` from raw MIME (headers unfolded,
// encoded words decoded, quoted-printable and Base64 parts decoded). Fields the text lacks stay as they are.
void lesen(std::string_view roh, FakeNachricht& n);

}  // namespace korbel_testing::ews_mime
