#pragma once
// The route table: every path the server answers, its method and its handler.

#include "base/http.h"

#include <functional>
#include <string_view>
#include <vector>

namespace qm {

class Program;

namespace http {

enum class Method { Get, Post };

enum class PathMatch {
    Exact,
    Prefix,  // the path and everything below it, as for "/static/"
};

// Who may call a route. Only the page's own resources may be fetched for another
// site; everything else is answered only to the page itself. A page (an HTML answer)
// that another site's navigation opens is not shown, whatever its route: the user
// is asked to go on in Quillmere first (see dispatch).
enum class Callers { PageOnly, AnySite };

// Whether a GET route only reads; HEAD is answered for those alone.
enum class Effect { ReadOnly, Acts };

// A route family's function bound to the part of the program it works on.
using Handler = std::function<Response(const Request& request)>;

struct Route {
    std::string_view path;
    Method method;
    Handler handler;
    Effect effect = Effect::Acts;
    Callers callers = Callers::PageOnly;
    PathMatch match = PathMatch::Exact;
};

}  // namespace http

// The program's routes in the order they are registered, each bound to `program`,
// which outlives the table.
std::vector<http::Route> route_table(Program& program);

}  // namespace qm
