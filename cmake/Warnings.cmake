# Warning-clean is part of the contract; every target of the project gets the same flags.
add_compile_options(-Wall -Wextra)
