// The one translation unit that compiles Boost.JSON and Boost.URL; every other
// file uses their headers only.
#include <boost/json/src.hpp>
#include <boost/url/src.hpp>
