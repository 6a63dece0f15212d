# readme_example.sh - sourced by the test scripts that build the README's
# example program, so that the README cannot go stale: the C program of
# its section "Using the library", and the output shown after "$ ./example".
#   readme_example README.md PROGRAM.c EXPECTED   (fails when either is missing)

readme_example() {
  local readme="$1" program="$2" expected="$3"
  awk '/^## Using the library/ {in_section = 1; next}
       /^## / {in_section = 0}
       in_section && /^```c$/ {in_code = 1; next}
       in_code && /^```$/ {exit}
       in_code {print}' "$readme" >"$program"
  grep -q 'int main' "$program" || { echo "no C program in the README's section 'Using the library'" >&2; return 1; }
  awk '/^## Using the library/ {in_section = 1; next}
       /^## / {in_section = 0}
       in_section && /^\$ \.\/example$/ {in_output = 1; next}
       in_output && /^```$/ {exit}
       in_output {print}' "$readme" >"$expected"
  test -s "$expected" || { echo "no output of ./example in the README" >&2; return 1; }
}
