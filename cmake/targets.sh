# Reading cmake/targets.txt in bash, by the names in its header line; source it.

# targets_columns TABLE COLUMN...: for each row of TABLE, its cells of the named columns in that
# order, tab-separated, one row a line; fails naming the first column that the header lacks.
targets_columns() {
	local table=$1 row i at=() width=
	local -a cells
	local -A index=()
	shift
	while read -r -a cells; do
		case ${cells[0]:-#} in "#"*) continue ;; esac
		if [ -z "$width" ]; then
			width=${#cells[@]}
			for i in "${!cells[@]}"; do index[${cells[i]}]=$i; done
			for i; do
				[ -n "${index[$i]+set}" ] || { echo "$table has no column $i" >&2; return 2; }
				at+=("${index[$i]}")
			done
			continue
		fi
		[ ${#cells[@]} -eq "$width" ] ||
			{ echo "$table: row ${cells[0]} has ${#cells[@]} cells, the header $width" >&2; return 2; }
		row=
		for i in "${at[@]}"; do row+=${cells[i]}$'\t'; done
		printf '%s\n' "${row%$'\t'}"
	done <"$table"
	[ -n "$width" ] || { echo "$table has no header line" >&2; return 2; }
}
