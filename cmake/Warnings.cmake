set(PENSLY_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsuggest-override)
if(PENSLY_WERROR)
  list(APPEND PENSLY_WARNINGS -Werror)
endif()
set(PENSLY_SANITIZE "")
if(PENSLY_ASAN)
  list(APPEND PENSLY_SANITIZE -fsanitize=address -fno-omit-frame-pointer)
endif()
if(PENSLY_UBSAN)
  list(APPEND PENSLY_SANITIZE -fsanitize=undefined -fno-sanitize-recover=undefined)
endif()
if(PENSLY_SANITIZE)
  # g++ 12's flow analysis is unreliable under the sanitizers' instrumentation:
  # it reports libstdc++'s own <regex> as maybe-uninitialized, which -Werror
  # would turn into a failed build.
  list(APPEND PENSLY_WARNINGS -Wno-maybe-uninitialized)
  add_compile_options(${PENSLY_SANITIZE})
  add_link_options(${PENSLY_SANITIZE})
endif()
