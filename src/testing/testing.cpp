namespace korbel_testing {}
