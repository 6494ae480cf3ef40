// Linux facilities behind interfaces; the first ones arrive with the HTTP client.
namespace korbel_plattform {}
