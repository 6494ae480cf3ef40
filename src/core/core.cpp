namespace korbel_core {}
