// Which addresses are the program's own pages, and where the page of a window may go.
#include "shell/page_address.h"

#include <gtest/gtest.h>

namespace quorvane::shell {
namespace {

TEST(PageAddress, OnlyTheOriginAndAddressesUnderItAreUnderIt) {
    struct Case {
        const char* name;
        const char* url;
        bool under;
    };
    for (const Case& c : {
             Case{"the origin itself", "http://quorvane.localhost", true},
             Case{"the root", "http://quorvane.localhost/", true},
             Case{"a page with a route", "http://quorvane.localhost/index.html#/selector", true},
             Case{"a query on the origin", "http://quorvane.localhost?x=1", true},
             Case{"a fragment on the origin", "http://quorvane.localhost#top", true},
             Case{"a longer host", "http://quorvane.localhost.example.com/", false},
             Case{"a port", "http://quorvane.localhost:8080/", false},
             Case{"another scheme", "https://quorvane.localhost/", false},
             Case{"credentials before the host", "http://quorvane.localhost@example.com/", false},
             Case{"a part of the origin", "http://quorvane.local", false},
             Case{"nothing", "", false},
         }) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(is_under_origin(c.url, "http://quorvane.localhost"), c.under);
        // is_local_page takes no origin, so running it over the same table ties its built-in one
        // to this address.
        EXPECT_EQ(is_local_page(c.url), c.under);
    }
    // The origin is only compared, so another scheme works as well, but is_local_page does not
    // count such a page as local.
    EXPECT_TRUE(is_under_origin("quorvane-page://localhost/index.html", "quorvane-page://localhost"));
    EXPECT_FALSE(is_local_page("quorvane-page://localhost/index.html"));
}

TEST(PageAddress, APageMayGoOnlyToTheProgramsPagesItsWindowsOutsideAddressOrABlankPage) {
    struct Case {
        const char* name;
        const char* target;
        Destination destination;
        // The address the window was opened with, which decides whether an outside target is its
        // own.
        const char* window_url;
        bool allowed;
    };
    const char* main_page = "http://quorvane.localhost/index.html";
    const char* sign_in = "https://accounts.example.com/sign-in";
    for (const Case& c : {
             Case{"another program page", "http://quorvane.localhost/index.html#/x", Destination::program_page,
                  main_page, true},
             Case{"a blank page", "about:blank", Destination::elsewhere, main_page, true},
             Case{"the outside address the window opened", sign_in, Destination::elsewhere, sign_in, true},
             Case{"a program page from an outside window", main_page, Destination::program_page, sign_in, true},
             Case{"anywhere else", "https://example.com/", Destination::elsewhere, main_page, false},
             Case{"another outside address", "https://example.com/", Destination::elsewhere, sign_in, false},
             // A backend that shows its pages under a scheme of its own would fetch this one from
             // the network: it is not one of the program's pages there, even as the window's own.
             Case{"the shell's form of the window's page, where it is no page", main_page, Destination::elsewhere,
                  main_page, false},
         }) {
        SCOPED_TRACE(c.name);
        // The caller has already classified the target, so the same main_page text is allowed as
        // program_page and refused as elsewhere.
        EXPECT_EQ(navigation_allowed(c.target, c.destination, c.window_url), c.allowed);
    }
}

}  // namespace
}  // namespace quorvane::shell
